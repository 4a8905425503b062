/*
 * Turns text into a normalised Url, alone or against a base, and writes the parts of a Url back
 * out as strings. The parse functions clean the input and run a one-shot state machine over its
 * bytes. Pending text gathers in one shared buffer, finished pieces go into the Url under
 * construction, and hosts are handed to parse_host. A failure ends the run with an error instead
 * of a partial Url. The getters work from the stored pieces, where default ports are already
 * dropped, so they mostly just add separators.
 */
#include "support/url/url.hpp"

#include <algorithm>
#include <cstddef>

#include "support/url/encode.hpp"
#include "support/url/host.hpp"

namespace support::url {
namespace {

using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::to_ascii_lower;

struct SpecialScheme {
  std::string_view name;
  // Empty for "file", which is special but has no port to drop or fall back on.
  std::optional<std::uint16_t> default_port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// The result points into the static table, so it can be kept for any length of time. Null means
// the scheme is not special. The comparison is exact, so the scheme must already be lower case.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// An empty result means either "file" or a scheme that is not in the table.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* s = find_special(scheme);
  return s != nullptr ? s->default_port : std::nullopt;
}

// Only `a` is folded, so `lower` must be given in lower case or nothing with capitals in it can
// match.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) { return to_ascii_lower(x) == y; });
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Accepts both "C:" and the older spelling "C|"; the path state rewrites the second form to the
// first.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Looks at raw input, so the letter must be a whole segment: "C:/x" and "C|" match, but "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The first segment of a path kept in serialised form ("/a/b" -> "a").
std::string_view first_segment(std::string_view path) {
  // The path must be empty or start with "/". For "/a/b" the next slash is at 2, which gives
  // length 1; for "/a" the size 2 stands in for it, with the same result.
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  return path.substr(1, (end == std::string_view::npos ? path.size() : end) - 1);
}

// The input after the standard's preparation: invalid UTF-8 replaced by U+FFFD, leading and
// trailing C0 controls and spaces removed, and every tab and newline removed.
class PreparedInput {
 public:
  // view_ refers to the caller's bytes until a repair or a removal forces a copy into storage_.
  // The caller's text must therefore outlive this object.
  explicit PreparedInput(std::string_view raw) : view_(raw) {
    if (detail::valid_utf8_prefix(view_) != view_.size()) {
      storage_ = detail::repair_utf8(view_);
      view_ = storage_;
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // would be trimmed as if it were a control.
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!view_.empty() && is_c0_or_space(view_.front())) view_.remove_prefix(1);
    while (!view_.empty() && is_c0_or_space(view_.back())) view_.remove_suffix(1);
    if (view_.find_first_of("\t\n\r") != std::string_view::npos) {
      // Built in a separate string because view_ may already point into storage_ after a UTF-8
      // repair.
      std::string cleaned;
      cleaned.reserve(view_.size());
      for (char c : view_) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
      }
      storage_ = std::move(cleaned);
      view_ = storage_;
    }
  }
  // Copying is disabled because the copy's view_ could still point into the storage_ of the
  // source.
  PreparedInput(const PreparedInput&) = delete;
  PreparedInput& operator=(const PreparedInput&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

}  // namespace

namespace detail {

// The basic URL parser (without state override): one state per step of the standard, the
// input walked byte by byte. Non-ASCII bytes only ever get copied or percent-encoded, which on
// valid UTF-8 is the same as encoding the code points they form.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  // Call once per Parser: the result is moved out at the end, and buffer_ and url_ are not reset
  // at the start.
  Result<Url> run();

 private:
  enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
  };
  // Outside 0..255, the range at() gives for real bytes, so even a 0xFF or NUL byte cannot be
  // mistaken for the end.
  static constexpr int kEof = -1;

  // Any index is allowed, so states can look ahead with at(p + 1) on the last byte and simply get
  // kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
                                                              : kEof;
  }
  // `i` must not be negative. At the end of input the result is empty, which the drive letter test
  // treats as no match.
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return static_cast<std::size_t>(i) < in_.size() ? in_.substr(static_cast<std::size_t>(i)) : std::string_view{};
  }
  bool is_special() const { return special_ != nullptr; }
  // "/" always ends a component; "\" does too in special URLs.
  bool is_slash(int c) const { return c == '/' || (is_special() && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }

  // special_ is derived from the scheme and steers slash handling, host rules and query encoding.
  // Set the scheme through here so that the two stay in step.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = find_special(url_.scheme_);
  }
  // Needs a non-null base_. The relative states that call it are entered only after base_ has been
  // checked.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.has_host_ = base_->has_host_;
    url_.port_ = base_->port_;
  }
  // Drops the last segment: "/a/b" becomes "/a", and "/a" becomes empty. In a file URL a lone
  // drive such as "/C:" stays, so ".." cannot climb above it. A non-empty path must contain a
  // slash, which append_segment guarantees.
  void shorten_path() {
    std::string& path = url_.path_;
    if (url_.scheme_ == "file" && path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(first_segment(path))) {
      return;
    }
    if (!path.empty()) path.resize(path.rfind('/'));
  }
  void append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
  }
  // emplace() replaces any query copied from the base with an empty one. The query exists from
  // here on, even if no byte follows the "?".
  void start_query(State& state) {
    url_.query_.emplace();
    state = State::query;
  }
  void start_fragment(State& state) {
    url_.fragment_.emplace();
    state = State::fragment;
  }
  // Parses what buffer_ holds and then empties it, because the port and path states collect their
  // own text there.
  Result<void> set_host(bool is_opaque) {
    SUPPORT_TRY_ASSIGN(auto host, parse_host(buffer_, is_opaque));
    url_.host_ = std::move(host);
    url_.has_host_ = true;
    buffer_.clear();
    return {};
  }

  // A view only: the prepared input has to stay alive while run() is working.
  std::string_view in_;
  const Url* base_;
  Url url_;
  const SpecialScheme* special_ = nullptr;
  // Text of the component being read: scheme, userinfo or host, port digits, or one path segment.
  // States hand over with it empty, except that file_host leaves a drive letter in it for the path
  // state.
  std::string buffer_;
};

Result<Url> Parser::run() {
  State state = State::scheme_start;
  bool at_sign_seen = false;
  // Keeps the colons of an IPv6 literal apart from the port separator: in "[::1]:80" only the last
  // colon ends the host.
  bool inside_brackets = false;
  // Set by the first ":" in the userinfo. It outlives a single "@", so text after a later "@"
  // still goes to the password.
  bool password_token_seen = false;

  // Each pass handles one byte, and the loop then steps forward. A state that does `--p` leaves
  // the byte for the next state to read again, and `++p` skips one more. End of input is also a
  // pass, with c == kEof, so that pending text gets flushed.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          buffer_.push_back(to_ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (c != kEof && (is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer_.push_back(to_ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // A moved-from string has unspecified content, hence the explicit clear() that follows.
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (is_special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (is_special()) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            // The first slash is skipped here, so path_or_authority looks at the second. If that
            // is missing, the path starts after the skipped slash, which append_segment writes
            // back.
            state = State::path_or_authority;
            ++p;
          } else {
            url_.opaque_path_ = true;
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer_.clear();
          state = State::no_scheme;
          // The loop's increment brings this to 0, so the whole input is read again as a relative
          // reference.
          p = -1;
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr) return fail("relative URL without a base");
        // An opaque path has no segments to resolve against, so a reference made of just a
        // fragment is the one form accepted.
        if (base_->opaque_path_ && c != '#') return fail("relative URL with a cannot-be-a-base base");
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          start_fragment(state);
        } else {
          state = base_->scheme_ != "file" ? State::relative : State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      // An empty reference ends here with the base's path and query but without its fragment. "?"
      // and "#" keep the path. Anything else drops the query and the last segment first, so "c"
      // against "/a/b" becomes "/a/c".
      case State::relative:
        set_scheme(base_->scheme_);
        if (is_slash(c)) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query(state);
          } else if (c == '#') {
            start_fragment(state);
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      // After one slash, a second one starts a new authority. Otherwise only the base's authority
      // is kept and the path starts over from the root.
      case State::relative_slash:
        if (is_special() && is_slash(c)) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority_from_base();
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Everything up to the last "@" is userinfo; earlier ones become part of it.
          std::string& first_target = password_token_seen ? url_.password_ : url_.username_;
          // The earlier "@" was not the separator after all, so it is restored in encoded form.
          // "a@b:c@h" yields username "a%40b" and password "c".
          if (at_sign_seen) first_target += "%40";
          at_sign_seen = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::append_encoded(password_token_seen ? url_.password_ : url_.username_, b, kUserinfoSet);
          }
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen && buffer_.empty()) return fail("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::host;
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer_.empty()) return fail("empty host");
          SUPPORT_TRY(set_host(!is_special()));
          state = State::port;
        } else if (ends_authority(c)) {
          // Keeps the terminator for path_start, which needs to see whether it is a slash, "?",
          // "#" or the end.
          --p;
          if (is_special() && buffer_.empty()) return fail("empty host");
          SUPPORT_TRY(set_host(!is_special()));
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
          buffer_.push_back(static_cast<char>(c));
        } else if (ends_authority(c)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so the sum stays at or below 655359 and cannot overflow
              // however many digits there are. Leading zeros are harmless: "0080" gives 80.
              if (port > 65535) return fail("invalid port number");
            }
            // An empty default compares unequal to any number, so schemes without one keep the
            // port they were given.
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host_.clear();
        url_.has_host_ = true;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.has_host_ = base_->has_host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query(state);
          } else if (c == '#') {
            start_fragment(state);
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that brings its own drive letter replaces the base path completely;
            // otherwise it resolves beside the base's last segment.
            if (!starts_with_windows_drive_letter(remaining_from(p))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.has_host_ = base_->has_host_;
            const std::string_view base_drive = first_segment(base_->path_);
            if (!starts_with_windows_drive_letter(remaining_from(p)) &&
                is_normalized_windows_drive_letter(base_drive)) {
              append_segment(base_drive);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C|/": the drive letter is the first path segment, not a host.
            state = State::path;
          } else if (buffer_.empty()) {
            url_.host_.clear();
            url_.has_host_ = true;
            state = State::path_start;
          } else {
            SUPPORT_TRY(set_host(false));
            if (url_.host_ == "localhost") url_.host_.clear();
            state = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (is_special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query(state);
        } else if (c == '#') {
          start_fragment(state);
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            // A dot segment at the end leaves a trailing slash: "/a/b/.." becomes "/a/" and "/a/."
            // stays a directory. Before another slash nothing is added, since the next segment
            // brings its own.
            if (!is_slash(c)) append_segment("");
          } else if (is_single_dot_segment(buffer_)) {
            if (!is_slash(c)) append_segment("");
          } else {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            append_segment(buffer_);
          }
          buffer_.clear();
          if (c == '?') start_query(state);
          if (c == '#') start_fragment(state);
        } else {
          detail::append_encoded(buffer_, static_cast<char>(c), kPathSet);
        }
        break;

      case State::opaque_path:
        if (c == '?' || c == '#') {
          // Spaces at the end of an opaque path would not survive a round trip once the
          // query and fragment are gone, so they are dropped here.
          while (!url_.path_.empty() && url_.path_.back() == ' ') url_.path_.pop_back();
          if (c == '?') start_query(state);
          if (c == '#') start_fragment(state);
        } else if (c != kEof) {
          // Written straight to the path without the buffer: slashes and dot segments have no
          // special meaning here.
          detail::append_encoded(url_.path_, static_cast<char>(c), kC0ControlSet);
        }
        break;

      case State::query:
        if (c == '#') {
          start_fragment(state);
        } else if (c != kEof) {
          detail::append_encoded(*url_.query_, static_cast<char>(c), is_special() ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::fragment:
        if (c != kEof) detail::append_encoded(*url_.fragment_, static_cast<char>(c), kFragmentSet);
        break;
    }
    // Checked after the switch so that kEof is processed, and not reached by a state that stepped
    // back from it. The signed comparison is needed because p can be -1 at this point.
    if (p >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  // url_ is a member, so without the move returning it would copy its strings.
  return std::move(url_);
}

}  // namespace detail

// ---- Getters ---------------------------------------------------------------------------------

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

std::optional<std::uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::href() const {
  std::string out;
  // The extra 16 covers the separators and the port: with a host they need at most 8 separator
  // characters and 5 digits.
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out.push_back(':');
  if (has_host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without "/." the empty first segment would read as an authority.
    out += "/.";
  }
  out += path_;
  // An existing but empty query keeps its "?" here, although search() returns an empty string for
  // it. The fragment and hash() behave likewise.
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the http(s) URL it wraps.
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // "file" is the one special scheme not listed, so its origin is "null".
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    std::string out;
    // The 9 is "://", a colon and up to five port digits.
    out.reserve(scheme_.size() + host_.size() + 9);
    out.append(scheme_).append("://").append(host_);
    if (port_) out.append(":").append(std::to_string(*port_));
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return std::string(scheme_).append(":"); }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }

std::string Url::host() const {
  if (!has_host_) return {};
  if (!port_) return host_;
  return std::string(host_).append(":").append(std::to_string(*port_));
}

std::string Url::hostname() const { return has_host_ ? host_ : std::string(); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }
std::string Url::pathname() const { return path_; }
std::string Url::search() const {
  return query_ && !query_->empty() ? std::string("?").append(*query_) : std::string();
}
std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? std::string("#").append(*fragment_) : std::string();
}

// ---- Entry points ----------------------------------------------------------------------------

Result<Url> parse(std::string_view input, const Url* base) {
  // A named local because the parser only holds a view of it. The returned Url has its own strings
  // and does not depend on it.
  const PreparedInput prepared(input);
  return detail::Parser(prepared.view(), base).run();
}

Result<Url> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  // The base must parse on its own; if it does not, its error is returned and the input is not
  // looked at.
  if (!base_url) return base_url;
  // The pointer is needed only during this call, since the parser copies what it takes from the
  // base.
  return parse(input, &*base_url);
}

}  // namespace support::url
