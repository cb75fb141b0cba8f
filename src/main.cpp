// catconv: converts the earthquake catalogue fort.10 into fixed-column lines in fort.11.
// Takes no options; arguments and the environment are ignored.
#include "conversion.hpp"
#include "diagnostics.hpp"
#include "signals.hpp"
#include "units.hpp"

int main() {
    // Without /dev/null there is nowhere safe to report to.
    if (!catconv::open_standard_descriptors()) return static_cast<int>(catconv::exit_status::io_failure);
    catconv::install_signal_handlers();
    MAIN__();
}
