// Settings files (--options) and the manifest as a spreadsheet (--manifest-csv).
#include "engine/options_file.h"
#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "engine/manifest.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

QStringList texts_of(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

std::string dumped(const cw::Options& opt) {
    return cw::options_file_json(opt)["settings"].dump();
}

// Settings far from the defaults, as a window would export them.
cw::Options unusual_options(const QString& dir) {
    cw::Options o = cw::default_options();
    o.strategy = QStringLiteral("single_pass");
    o.mode = QStringLiteral("rand");
    o.random_pick = true;
    o.first_folder_seq = true;
    o.output_count = 12;
    o.enable_duration = true;
    o.target_sec = 27.5;
    o.use_audio = true;
    o.audio_path = dir + QStringLiteral("/歌.mp3");
    o.mux_audio = false;
    o.crf = 30;
    o.preset = QStringLiteral("veryfast");
    o.folder_dedupe = QStringLiteral("strict");
    o.unique_composition = true;
    o.cross_run = true;
    o.max_reroll = 7;
    o.enable_xfade = true;
    o.xfade_sec = 0.5;
    o.name_template = QStringLiteral("抖音_{日期}_{序号}");
    o.batch_folder = true;
    return o;
}

TEST(OptionsFile, WhatTheWindowExportsRunsTheSameFromTheCommandLine) {
    const QString dir = cwtest::new_temp_dir(QStringLiteral("options_file"));
    const cw::Options opt = unusual_options(dir);
    const QString path = dir + QStringLiteral("/抖音30秒.json");
    ASSERT_FALSE(cw::write_options_file(
        path, cw::options_file_json(opt, QStringLiteral("抖音30秒"),
                                    {dir + QStringLiteral("/开头"), dir + QStringLiteral("/结尾")},
                                    dir + QStringLiteral("/成品"))));

    auto read = cw::parse_cli_args(texts_of({"--options"}) + QStringList{path});
    ASSERT_TRUE(std::holds_alternative<cw::CliArgs>(read))
        << std::get<cw::CliUsageError>(read).message.toStdString();
    const cw::CliArgs& args = std::get<cw::CliArgs>(read);
    cw::Options expected = opt;
    expected.scheme_name = QStringLiteral("抖音30秒");  // for {方案}
    EXPECT_EQ(dumped(args.opt), dumped(expected));
    EXPECT_EQ(args.opt.scheme_name, expected.scheme_name);
    EXPECT_EQ(args.folders,
              (QStringList{dir + QStringLiteral("/开头"), dir + QStringLiteral("/结尾")}));
    EXPECT_EQ(args.out_dir, dir + QStringLiteral("/成品"));

    // Options and folders given as well win over the file's.
    read =
        cw::parse_cli_args(QStringList{QStringLiteral("--options"), path, QStringLiteral("--crf"),
                                       QStringLiteral("20"), dir + QStringLiteral("/其他")});
    ASSERT_TRUE(std::holds_alternative<cw::CliArgs>(read));
    EXPECT_EQ(std::get<cw::CliArgs>(read).opt.crf, 20);
    EXPECT_EQ(std::get<cw::CliArgs>(read).folders, QStringList{dir + QStringLiteral("/其他")});
}

TEST(OptionsFile, AFileTheProgramWouldNotWriteIsRefusedByNameAndKey) {
    const QString dir = cwtest::new_temp_dir(QStringLiteral("bad_options"));
    const struct {
        const char* text;
        const char* message;  // after "{file}: "
    } cases[] = {
        {"{", "not a settings file"},
        {"[]", "not a settings file (expected a JSON object)"},
        {R"({"clipweave_options": 1})", "no \"settings\" object"},
        {R"({"clipweave_options": 9, "settings": {}})", "written by a newer Clipweave"},
        {R"({"settings": {"crf": "high"}})", "\"crf\" must be a number"},
        {R"({"settings": {"crf": 60}})", "\"crf\" must be"},
        {R"({"settings": {"strategy": "copy"}})", "\"strategy\" must be one of"},
        {R"({"settings": {"unique": true}})", "unknown setting \"unique\""},
        {R"({"settings": {"name_template": "a/{序号}"}})", "\"name_template\" contains \"/\""},
        {R"({"settings": {}, "extra": 1})", "unknown key \"extra\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString path = dir + QStringLiteral("/bad.json");
        cwtest::write_file(path, c.text);
        const auto read = cw::parse_cli_args({QStringLiteral("--options"), path});
        ASSERT_TRUE(std::holds_alternative<cw::CliUsageError>(read));
        EXPECT_TRUE(std::get<cw::CliUsageError>(read).message.startsWith(
            path + QStringLiteral(": ") + QString::fromUtf8(c.message)))
            << std::get<cw::CliUsageError>(read).message.toStdString();
    }
    const auto missing =
        cw::parse_cli_args({QStringLiteral("--options"), dir + QStringLiteral("/none.json")});
    ASSERT_TRUE(std::holds_alternative<cw::CliUsageError>(missing));
    EXPECT_TRUE(
        std::get<cw::CliUsageError>(missing).message.contains(QStringLiteral("cannot be read")));
}

QString read_text(std::FILE* f) {
    std::rewind(f);
    QByteArray bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, qsizetype(n));
    return QString::fromUtf8(bytes);
}

TEST(ManifestCsv, WrittenBesideTheManifestForASpreadsheet) {
    const QString dir = cwtest::new_temp_dir(QStringLiteral("manifest_csv"));
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const auto run = [&](const QString& d) {
        const auto parsed = cw::parse_cli_args({QStringLiteral("--manifest-csv"), d});
        EXPECT_TRUE(std::holds_alternative<cw::CliArgs>(parsed));
        return cw::run_cli(std::get<cw::CliArgs>(parsed), out, err, {});
    };
    // No manifest: said, nothing written.
    EXPECT_EQ(run(dir), 1);
    EXPECT_TRUE(read_text(err).contains(QStringLiteral("没有找到输出清单")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/clipweave-manifest.csv")));

    cw::ManifestEntry e;
    e.file = QStringLiteral("output_001.mp4");
    e.clips.push_back({QStringLiteral("/素材/a.mp4"), QStringLiteral("uid-a"), 0.0, 1.5});
    ASSERT_FALSE(cw::append_manifest(dir, e));
    e.file = QStringLiteral("output_002.mp4");
    ASSERT_FALSE(cw::append_manifest(dir, e));
    EXPECT_EQ(run(dir), 0);
    EXPECT_TRUE(read_text(out).contains(QStringLiteral("已写入 2 条成品记录：")));
    QFile csv(dir + QStringLiteral("/clipweave-manifest.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes, cw::manifest_csv(cw::read_manifest(dir).entries));

    // It takes no material folders.
    EXPECT_TRUE(std::holds_alternative<cw::CliUsageError>(
        cw::parse_cli_args({QStringLiteral("--manifest-csv"), dir, QStringLiteral("clips")})));
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
