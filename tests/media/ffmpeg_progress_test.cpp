#include "media/ffmpeg_progress.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

using namespace cw;

// Status lines as ffmpeg 5.1 prints them, taken from real runs.
TEST(FfmpegProgress, ReadsTheEncodedTimeOfRealStatusLines) {
    const struct {
        const char* line;
        std::optional<double> sec;
    } cases[] = {
        {"frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    ",
         0.0},
        {"frame=   98 fps= 64 q=29.0 size=       0kB time=00:00:01.26 bitrate=   0.3kbits/s "
         "speed=0.828x    ",
         1.26},
        {"frame=  180 fps= 30 q=-1.0 Lsize=     677kB time=00:00:05.90 bitrate= 939.8kbits/s "
         "speed=0.996x    ",
         5.9},
        {"frame=90000 fps=240 q=28.0 size=  102400kB time=01:02:03.50 bitrate=1200.0kbits/s "
         "speed=8.1x",
         3723.5},
        // Audio only: the line starts with the size.
        {"size=N/A time=00:00:02.00 bitrate=N/A speed= 245x    ", 2.0},
        // Nothing written yet.
        {"frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A speed=N/A    ",
         std::nullopt},
        {"frame=    0 fps=0.0 q=0.0 size=       0kB time=-00:00:00.04 bitrate=N/A speed=N/A",
         std::nullopt},
        // "-progress pipe:1" blocks.
        {"out_time=00:00:01.933333", 1.933333},
        {"out_time=N/A", std::nullopt},
        {"out_time_us=1933333", std::nullopt},
        // Lines that merely mention a time.
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'frame= time=00:00:09.00.mp4':", std::nullopt},
        {"  Duration: 00:00:03.01, start: 0.000000, bitrate: 418 kb/s", std::nullopt},
        {"CMD> ffmpeg -y -i a.mp4 -metadata title=time=00:00:01.00 out.mp4", std::nullopt},
        {"frame=   10 fps=0.0 q=0.0 size=0kB xtime=00:00:01.00", std::nullopt},
        {"", std::nullopt},
        // Several rewrites of the status line in one text: the last one counts,
        // also when the last one has no time yet.
        {"frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    "
         "\rframe=   90 fps=0.0 q=-1.0 Lsize=     154kB time=00:00:03.01 bitrate= 418.8kbits/s "
         "speed=9.83x    \r",
         3.01},
        {"size=N/A time=00:00:00.02 bitrate=N/A speed=N/A    \rsize=N/A time=N/A bitrate=N/A\r\n",
         0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = ffmpeg_progress_seconds(QString::fromUtf8(c.line));
        ASSERT_EQ(got.has_value(), c.sec.has_value());
        if (c.sec) {
            EXPECT_NEAR(*got, *c.sec, 1e-9);
        }
    }
}

TEST(FfmpegProgress, FractionsOnlyGrowAndStopAtOne) {
    FfmpegProgress p(4.0);
    const char* lines[] = {
        "frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A speed=N/A",
        "frame=   30 fps=0.0 q=0.0 size=       0kB time=00:00:01.00 bitrate=N/A speed=   2x",
        "frame=   15 fps=0.0 q=0.0 size=       0kB time=00:00:00.50 bitrate=N/A speed=   2x",
        "[libx264 @ 0x55d5] frame I:1     Avg QP:20.00  size:  1234",
        "frame=   30 fps=0.0 q=0.0 size=       0kB time=00:00:01.00 bitrate=N/A speed=   2x",
        "frame=   90 fps=0.0 q=0.0 size=       0kB time=00:00:03.00 bitrate=N/A speed=   2x",
        "frame=  150 fps=0.0 q=-1.0 Lsize=    64kB time=00:00:05.00 bitrate=N/A speed=   2x",
        "frame=  150 fps=0.0 q=-1.0 Lsize=    64kB time=00:00:05.00 bitrate=N/A speed=   2x",
    };
    std::vector<double> moved;
    for (const char* l : lines) {
        if (const auto f = p.feed(QString::fromUtf8(l)))
            moved.push_back(*f);
    }
    EXPECT_EQ(moved, (std::vector<double>{0.25, 0.75, 1.0}));
    EXPECT_EQ(p.fraction(), 1.0);

    // Without a usable expected length nothing moves.
    FfmpegProgress unknown(0.0);
    EXPECT_FALSE(unknown.feed(u"frame= 1 fps=0 q=0 size=0kB time=00:00:01.00").has_value());
}

TEST(FfmpegProgress, ProgressBlocksArrivingInPieces) {
    // Two "-progress" blocks as ffmpeg writes them, handed over in pieces
    // that split lines.
    const QByteArray blocks =
        "frame=45\nfps=0.00\nstream_0_0_q=28.0\nbitrate=N/A\ntotal_size=48\n"
        "out_time_us=1000000\nout_time=00:00:01.000000\ndup_frames=0\nspeed=N/A\n"
        "progress=continue\nframe=90\nfps=88.2\nout_time=00:00:03.000000\nprogress=end";
    for (const int piece : {1, 7, 4096}) {
        SCOPED_TRACE(piece);
        ProgressReports r;
        std::vector<std::int64_t> seen;
        for (qsizetype at = 0; at < blocks.size(); at += piece) {
            r.feed(blocks.mid(at, piece));
            seen.push_back(r.frames());
        }
        EXPECT_FALSE(r.ended());
        r.finish();
        EXPECT_TRUE(r.ended());
        EXPECT_EQ(r.frames(), 90);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
}

TEST(FfmpegProgress, ErrorLinesSayWhatWentWrong) {
    const struct {
        const char* line;
        bool error;
    } cases[] = {
        {"Error writing trailer of out.mp4: No space left on device", true},
        {"av_interleaved_write_frame(): File too large", true},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] moov atom not found", true},
        {"clip.mp4: Invalid data found when processing input", true},
        {"Conversion failed!", false},
        {"[libx264 @ 0x55] frame I:1     Avg QP:20.00  size:  1234", false},
        {"frame=   30 fps=0.0 q=0.0 size=       0kB time=00:00:01.00 bitrate=N/A", false},
        {"  Stream #0:0: Video: h264, yuv420p, 160x120, 30 fps", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_ffmpeg_error_line(QString::fromUtf8(c.line)), c.error) << c.line;
}
