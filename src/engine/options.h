#pragma once

#include <QString>

#include <optional>

namespace cw {

// Every setting of one run or estimate, built afresh from the window's controls
// (or the command line) and never changed by the engine. The rows of
// option_table() (engine/options_table.h) name, describe and give the
// defaults of every field but the last; a plain Options{} is all off, zero
// and empty, so take default_options() for a record to run with.
struct Options {
    QString strategy;  // "fast_concat" | "transcode_concat" | "single_pass" | "reuse"
    QString mode;      // "seq" | "rand"
    bool random_pick = false;
    bool first_folder_seq = false;
    bool split_groups_enable = false;
    int split_groups_count = 0;
    int output_count = 0;
    bool enable_duration = false;
    double target_sec = 0.0;
    bool use_audio = false;
    std::optional<QString> audio_path;
    bool audio_batch = false;
    std::optional<QString> audio_dir;
    bool mux_audio = false;
    bool audio_tail_pad_enable = false;
    double audio_tail_pad_sec = 0.0;
    int crf = 0;
    QString preset;  // x264 preset name
    // "x264" | "auto" | "nvenc" | "qsv" | "amf" | "mf" | "vaapi" | "videotoolbox"
    QString encoder;
    // Encoder threads per output; 0: the encoder chooses.
    int threads = 0;
    QString folder_dedupe;  // "none" | "cycle" | "strict"
    bool unique_composition = false;
    int pos_threshold = 0;  // 0 | 2 | 3
    bool cross_run = false;
    std::optional<QString> state_dir;
    int max_reroll = 0;
    bool enable_xfade = false;
    double xfade_sec = 0.0;
    // Even loudness: the target in LUFS every clip and audio file is brought
    // to; absent: the sound is left as it is.
    std::optional<double> loudness_lufs;
    // An output whose nearest earlier output is more alike than this (0 to
    // 1) is made again with another plan; absent: only measured.
    std::optional<double> max_similarity;
    // Outputs rendered side by side (the cores shared out among them).
    int jobs = 0;
    // The reuse strategy's cache of normalised clips may hold this many GB
    // (10^9 bytes); the least recently used pieces go beyond it.
    double reuse_cache_max_gb = 0.0;
    // Output names: a template of name_template_tokens() (empty: the usual
    // names), and whether each run puts its outputs into a new dated folder
    // inside the output folder.
    QString name_template;
    bool batch_folder = false;
    // The name of the preset ("方案") the settings came from, for the {方案}
    // token; empty when none. Not the x264 preset, and not an option: the
    // window's chosen preset or the settings file's name gives it.
    QString scheme_name;

    bool operator==(const Options&) const = default;
};

// The values the window's controls start with: every row's default.
Options default_options();

}  // namespace cw
