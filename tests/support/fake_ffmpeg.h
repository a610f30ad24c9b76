#pragma once

// Stand-ins for an ffmpeg on a machine with a graphics encoder, which this
// one does not have: small shell scripts made at test time that hand every
// command to the real ffmpeg, with h264_nvenc played by libx264.

#include "support/fixtures.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace cwtest {

// Writes an executable script.
inline QString write_script(const QString& path, const QString& body) {
    write_file(path, body.toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

// The lines NVENC prints when every encode session of a consumer card is
// taken, and when its encoder breaks down mid-encode.
inline const char* kSessionLimitLines =
    "[h264_nvenc @ 0x55d5c1e0a2c0] OpenEncodeSessionEx failed: out of memory (10): (no details)\n"
    "[h264_nvenc @ 0x55d5c1e0a2c0] No capable devices found\n"
    "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
    "#0:0 - maybe incorrect parameters such as bit_rate, rate, width or height\n"
    "Conversion failed!\n";
inline const char* kBrokenEncoderLines =
    "[h264_nvenc @ 0x55d5c1e0a2c0] EncodePicture failed!: generic error (20)\n"
    "Video encoding failed\n"
    "Conversion failed!\n";

struct FakeFfmpeg {
    QString path;
    QString calls;  // one line per command: its arguments joined by spaces
    QStringList commands() const {
        QFile f(calls);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        lines.removeAll(QString());
        return lines;
    }
};

// An ffmpeg (in `dir`) with a working h264_nvenc: its test encode and every
// encode pass, made by libx264 with NVENC's own options dropped. With
// `encodes_fail` every encode after the test fails, the first at the session
// limit and the others as a broken encoder.
inline FakeFfmpeg fake_nvenc_ffmpeg(const QString& dir, bool encodes_fail = false) {
    FakeFfmpeg f;
    f.path = dir + QStringLiteral("/ffmpeg");
    f.calls = dir + QStringLiteral("/calls.txt");
    const QString counter = dir + QStringLiteral("/failures");
    QString body = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(f.calls);
    if (encodes_fail) {
        body += QStringLiteral(
                    "case \"$*\" in *color=c=black*) ;; *h264_nvenc*)\n"
                    "  if [ -e '%1' ]; then printf '%2' >&2; else : > '%1'; printf '%3' >&2; fi\n"
                    "  exit 1;;\nesac\n")
                    .arg(counter, QString::fromLatin1(kBrokenEncoderLines),
                         QString::fromLatin1(kSessionLimitLines));
    }
    body += QStringLiteral(
        "skip=0; prev=\n"
        "for a do\n"
        "  shift\n"
        "  if [ $skip = 1 ]; then skip=0; prev=$a; continue; fi\n"
        "  case \"$a\" in -rc|-cq|-b:v) skip=1; prev=$a; continue;; h264_nvenc) a=libx264;; esac\n"
        "  if [ \"$prev\" = -preset ]; then case \"$a\" in p[1-7]) a=ultrafast;; esac; fi\n"
        "  set -- \"$@\" \"$a\"\n"
        "  prev=$a\n"
        "done\n"
        "exec ffmpeg \"$@\"\n");
    write_script(f.path, body);
    return f;
}

}  // namespace cwtest
