// catconv: converts the earthquake catalogue fort.10 into fixed-column lines in fort.11.
// Takes no options; arguments and the environment are ignored.
#include "conversion.hpp"
#include "signals.hpp"
#include "units.hpp"

int main() {
    catconv::open_standard_descriptors();
    catconv::install_signal_handlers();
    MAIN__();
}
