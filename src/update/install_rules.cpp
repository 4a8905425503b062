// The pure rules of installation: kinds, names and installer command lines.
#include <algorithm>
#include <cstring>

#include "src/update/install.hpp"
#include "support/utf8/utf8.hpp"

namespace velvix::update {
namespace {

// The size is compared first so that memcmp never reads past short input. The prefixes come from
// string literals, whose length ends at the first zero byte, so a signature containing one would
// need an explicit length.
bool starts_with(std::span<const unsigned char> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Parts are joined as they are, without quoting. Program arguments must already be quoted or
// escaped, which also turns an empty argument into visible quotes, so that it isn't lost between
// the spaces.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::optional<InstallerKind> detect_kind(std::span<const unsigned char> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  if (starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06") || starts_with(bytes, "PK\x07\x08") ||
      starts_with(bytes, "PK00PK\x03\x04")) {
    return InstallerKind::zip;
  }
  if (starts_with(bytes, "MZ")) return InstallerKind::nsis;
  if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return InstallerKind::msi;
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // take it in as part of the number.
  if (starts_with(bytes, "\x7F" "ELF")) return InstallerKind::elf;
  // Both parts must match, so an ar archive of another sort, such as a static library, gives
  // nullopt.
  if (starts_with(bytes, "!<arch>\ndebian-binary")) return InstallerKind::deb;
  return std::nullopt;
}

std::string update_folder_prefix(std::string_view product, std::string_view version) {
  return std::string(product) + "-" + std::string(version) + "-updater-";
}

std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension) {
  return std::string(product) + "-" + std::string(version) + "-installer" + std::string(extension);
}

std::string quote_windows_argument(std::string_view argument) {
  const std::string text = support::utf8::repair_each_byte(argument);
  // A double quote left bare would be taken by the command-line splitter as the start of quoting.
  if (!text.empty() && text.find_first_of(" \t/\"") == std::string::npos) return text;
  std::string out = "\"";
  // Counts the backslashes held back until the next character shows whether they must be doubled.
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the pending backslashes and adds one for the quote itself. In a\"b one backslash
      // is pending, so 1 * 2 + 1 = 3 are written before the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that the last one doesn't escape the closing quote.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The result ends up inside the quoted LAUNCHAPPARGS value of msi_command(), where a doubled quote
// stands for one quote. So a b becomes ""a b"".
std::string escape_launch_argument(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (const char c : argument) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // Only the first equals sign splits name from value, and only after a leading dash: --name=a b
  // becomes --name=""a b"", whereas name=a b is wrapped as a whole.
  const auto equals = escaped.find('=');
  if (escaped.starts_with('-') && equals != std::string::npos) {
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& program_args,
                                        const std::vector<std::string>& installer_args) {
  std::vector<std::string> args;
  switch (mode) {
    case InstallMode::quiet: args = {"/S", "/R"}; break;
    case InstallMode::passive: args = {"/P", "/R"}; break;
    case InstallMode::basic_ui: break;
  }
  // The order matters: the program arguments follow /ARGS directly. Quiet mode with the arguments
  // --x and a b gives /S /R /UPDATE /ARGS --x "a b".
  args.push_back("/UPDATE");
  args.push_back("/ARGS");
  for (const auto& a : program_args) args.push_back(quote_windows_argument(a));
  args.insert(args.end(), installer_args.begin(), installer_args.end());
  return args;
}

Command nsis_command(const std::string& installer, InstallMode mode, const std::vector<std::string>& program_args,
                     const std::vector<std::string>& installer_args) {
  // The installer path is not quoted because it travels as the separate program field, not as part
  // of the parameter string.
  return {installer, join(nsis_arguments(mode, program_args, installer_args))};
}

Command msi_command(const std::optional<std::string>& systemroot, const std::string& package, InstallMode mode,
                    const std::vector<std::string>& program_args, const std::vector<std::string>& installer_args) {
  const std::string program =
      systemroot && support::utf8::is_valid(*systemroot) ? *systemroot + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
  std::vector<std::string> args = {"/i", "\"" + package + "\""};
  switch (mode) {
    case InstallMode::basic_ui: args.push_back("/qb+"); break;
    case InstallMode::quiet: args.push_back("/quiet"); break;
    case InstallMode::passive: args.push_back("/passive"); break;
  }
  args.push_back("/promptrestart");
  args.insert(args.end(), installer_args.begin(), installer_args.end());
  args.push_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  for (const auto& a : program_args) escaped.push_back(escape_launch_argument(a));
  // One outer pair of quotes holds all program arguments. For --open and a b the result is
  // LAUNCHAPPARGS="--open ""a b"""; without arguments the value is empty but the property is still
  // passed.
  args.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
  return {program, join(args)};
}

std::optional<std::pair<std::string, InstallerKind>> find_windows_installer(const std::vector<ArchiveEntry>& entries) {
  for (const auto& e : entries) {
    if (!e.regular_file) continue;
    // The comparison is case-sensitive, so SETUP.EXE is not found. A file named just .exe has no
    // extension by the path rules and is skipped too.
    const std::string extension = std::filesystem::path(e.name).extension().string();
    if (extension == ".exe") return std::pair{e.name, InstallerKind::nsis};
    if (extension == ".msi") return std::pair{e.name, InstallerKind::msi};
  }
  return std::nullopt;
}

std::filesystem::path replacement_target(const std::filesystem::path& executable, const std::optional<std::string>& appimage,
                                         const std::optional<std::string>& appdir) {
  if (!appimage || appimage->empty() || !appdir || appdir->empty()) return executable;
  // Compares the path text only, without resolving links. With the folder /tmp/m,
  // /tmp/m/usr/bin/app gives usr/bin/app and counts as inside; /usr/bin/app gives a path starting
  // with .. and does not. An empty result means the paths can't be related, for example one
  // absolute and one relative.
  const auto inside = executable.lexically_relative(std::filesystem::path(*appdir));
  if (inside.empty() || *inside.begin() == "..") return executable;
  return *appimage;
}

}  // namespace velvix::update
