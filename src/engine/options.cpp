/*
 * Builds a settings record by writing each table row's default into it.
 */
#include "engine/options.h"

#include "engine/options_table.h"

namespace cw {

Options default_options() {
    Options o;
    for (const OptionRow& row : option_table())
        set_option_value(o, row, row.def);
    return o;
}

}  // namespace cw
