// Process entry: the program takes no options of its own.
#include "framework/backends/gtk/gtk_backend.hpp"
#include "src/app/run.hpp"

namespace velvix {
int run() { return run_with(fw::gtk::make_backend()); }
}  // namespace velvix

int main() { return velvix::run(); }
