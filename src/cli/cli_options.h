#pragma once

#include "engine/options.h"
#include "engine/plan_file.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace cw {

enum class CliMode {
    Run,
    Scan,
    Estimate,
    ListEncoders,
    PlanOut,
    RenderPlan,
    PlanStatus,
    Audit,
    ManifestCsv
};

struct CliArgs {
    CliMode mode = CliMode::Run;
    QStringList folders;  // absolute, distinct, in the given order
    std::optional<QString> out_dir;
    Options opt = default_options();
    bool probe_cache = true;         // --no-probe-cache turns the probe cache off
    bool reuse_cache_clear = false;  // --reuse-cache-clear: empty the reuse cache first
    // --plan-out, --render-plan or --plan-status: the plan file.
    QString plan_path;
    // --shard I/N; without it a plan render takes its shard from an
    // array-job engine's variables, else renders every output.
    std::optional<Shard> shard;
    std::vector<PathMap> path_maps;  // --path-map OLD=NEW, in the given order
    int status_shards = 1;           // --shards N for --plan-status
    QString audit_dir;               // --audit: the output folder to audit, absolute
    // --manifest-csv: the folder whose manifest becomes a spreadsheet.
    QString manifest_dir;
};

struct CliUsageError {
    QString message;
};

// Text to print on stdout before exiting with 0: the help or the version.
struct CliHelp {
    QString text;
};

// An option that says what to do rather than how: which action, where the
// output goes, which settings file or plan. The run settings are the rows of
// option_table() instead.
struct CliModeOption {
    const char* name;        // "plan-out"
    const char* value_name;  // its value's name in --help; null for a switch
    QString help;
};
// Every one, in the order --help lists them (before the run settings);
// --help itself comes from the parser.
const std::vector<CliModeOption>& cli_mode_options();

// Parses clipweave-cli's arguments (without the program name) into the same
// Options record the window builds, through the same options_from_inputs; a
// number outside its documented range or an unknown choice is a usage error.
std::variant<CliArgs, CliUsageError, CliHelp> parse_cli_args(const QStringList& args);

}  // namespace cw
