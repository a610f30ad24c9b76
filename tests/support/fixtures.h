#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <ostream>

// Test failures show Qt strings as text, not as arrays of code units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *os << '}';
}

// Tiny media fixtures made with the real ffmpeg at test time, plus helpers to
// inspect what the program produced.
namespace cwtest {

struct ClipRecipe {
    int w = 160;
    int h = 120;
    QString rate = QStringLiteral("30");  // ffmpeg rate text, e.g. "25" or "30000/1001"
    double seconds = 1.0;
    bool audio = true;
    int rotate = 0;  // written as rotation metadata
    // Seconds the sound starts after the picture (its stream starts later,
    // as in clips cut by stream copy); the sound still ends with the picture.
    double audio_start = 0.0;
    // The lavfi source of the picture ("smptebars", "mandelbrot", ...), for
    // clips that must look unlike the others.
    QString picture = QStringLiteral("testsrc2");
    // dB added to the tone (about -21.8 LUFS as it is); minus infinity gives
    // a silent sound track.
    double sound_db = 0.0;
    QString key() const;
};

// A folder private to this test process, removed at exit.
QString scratch_dir();
// A fresh, empty folder under scratch_dir().
QString new_temp_dir(const QString& hint = QStringLiteral("t"));

// Makes a clip at `path` (any folder, any name); fails the test on error.
QString make_clip(const QString& path, const ClipRecipe& clip = {});
// A clip made once per process for `clip` and copied to `path`.
QString copy_clip(const QString& path, const ClipRecipe& clip = {});
// A sine tone of `seconds` at `path`; the extension picks the format.
QString make_audio(const QString& path, double seconds);
// Writes `bytes` to `path`.
void write_file(const QString& path, const QByteArray& bytes);

// ffprobe facts of a produced file.
struct Probe {
    std::optional<double> format_duration;
    std::optional<double> video_duration;
    std::optional<double> audio_duration;
    int width = 0;
    int height = 0;
    QString r_frame_rate;
    QString avg_frame_rate;
    int video_streams = 0;
    int audio_streams = 0;
    int nb_frames = 0;
};
Probe probe(const QString& path);
// Average PSNR in dB of the pictures of two files, frame by frame; infinity
// for equal pictures, 0 when ffmpeg cannot compare them.
double average_psnr(const QString& a, const QString& b);
// Mean volume in dB of `seconds` of sound from `start`; minus infinity when
// there is no sound there at all.
double mean_volume_db(const QString& file, double start, double seconds);

// Ids of the live (not zombie) processes in process group `pgid`, from /proc
// (Linux only; elsewhere none).
QStringList live_group_members(qint64 pgid);
// The same after giving processes that were just killed a moment to die.
QStringList left_running(qint64 pgid);
// Names of this process's live (not zombie) children, from /proc (Linux
// only; elsewhere none).
QStringList live_child_names();

// A small file system of this test's own (tmpfs at a fresh folder), for what
// a full disk does to the program. Only where this system lets the test
// mount one (root on Linux); mounted() says whether it did. Unmounted when
// the object goes.
class TinyFileSystem {
  public:
    explicit TinyFileSystem(int kib = 64);
    ~TinyFileSystem();
    TinyFileSystem(const TinyFileSystem&) = delete;
    TinyFileSystem& operator=(const TinyFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const QString& path() const { return path_; }
    // Takes every free byte with one file, so the next write fails.
    void fill();

  private:
    QString path_;
    bool mounted_ = false;
};

// Runs a program, returns its exit code; stdout+stderr in `output` if given.
int run(const QString& program, const QStringList& args, QString* output = nullptr);
// Runs ffmpeg to make a fixture: `args` end with the file to write and read
// nothing but ffmpeg's own sources (lavfi), so equal arguments make equal
// files. Each is made once and copied: within the process, and across test
// programs and builds through the folder CLIPWEAVE_FIXTURE_CACHE names.
// Returns ffmpeg's exit code (0 for a copy).
int make_fixture(const QStringList& args, QString* output = nullptr);

// Collects log lines; safe to call from any thread.
class LogCapture {
  public:
    std::function<void(const QString&)> fn();
    QStringList lines() const;
    bool contains(const QString& line) const;
    // Lines that start with `prefix`.
    QStringList starting_with(const QString& prefix) const;

  private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

}  // namespace cwtest
