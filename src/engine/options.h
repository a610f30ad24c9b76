#pragma once

#include <QString>

#include <optional>

namespace cw {

// Every setting of one run or estimate, built afresh from the window's controls
// (or the command line) and never changed by the engine.
struct Options {
    QString strategy;  // "fast_concat" | "transcode_concat" | "single_pass"
    QString mode;      // "seq" | "rand"
    bool random_pick = false;
    bool first_folder_seq = false;
    bool split_groups_enable = false;
    int split_groups_count = 2;
    int output_count = 1;
    bool enable_duration = false;
    double target_sec = 30.0;
    bool use_audio = false;
    std::optional<QString> audio_path;
    bool audio_batch = false;
    std::optional<QString> audio_dir;
    bool mux_audio = true;
    bool audio_tail_pad_enable = true;
    double audio_tail_pad_sec = 1.0;
    int crf = 18;
    QString preset;  // x264 preset name
    // "x264" | "auto" | "nvenc" | "qsv" | "amf" | "mf" | "vaapi" | "videotoolbox"
    QString encoder;
    int threads = 4;
    QString folder_dedupe;  // "none" | "cycle" | "strict"
    bool unique_composition = false;
    int pos_threshold = 0;  // 0 | 2 | 3
    bool cross_run = false;
    std::optional<QString> state_dir;
    int max_reroll = 30;
    bool enable_xfade = false;
    double xfade_sec = 0.3;
    // Even loudness: the target in LUFS every clip and audio file is brought
    // to; absent: the sound is left as it is.
    std::optional<double> loudness_lufs;
    // An output whose nearest earlier output is more alike than this (0 to
    // 1) is made again with another plan; absent: only measured.
    std::optional<double> max_similarity;
    // Outputs rendered side by side (the cores shared out among them).
    int jobs = 1;
    // Output names: a template of name_template_tokens() (empty: the usual
    // names), and whether each run puts its outputs into a new dated folder
    // inside the output folder.
    QString name_template;
    bool batch_folder = false;
    // The name of the preset ("方案") the settings came from, for the {方案}
    // token; empty when none. Not the x264 preset.
    QString scheme_name;
};

// What the window's fields for the loudness target and the similarity
// limit hold until the user types another value.
inline constexpr double kDefaultLoudnessLufs = -14.0;
inline constexpr double kDefaultMaxSimilarity = 0.6;

// The values the window's controls start with.
Options default_options();

}  // namespace cw
