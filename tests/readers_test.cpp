// The update file readers against real files: plain "mot" text through stdfile,
// gzip "mz" files through gzipfile, intact and damaged; which names they serve,
// and names outside ASCII.
#include "files/gzipfile.h"
#include "files/readonce.h"
#include "files/stdfile.h"
#include "files/updatefile.h"
#include "platform/fileio.h"
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Readers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A directory of this test's own (no mkdtemp on every system).
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
            fs::path candidate = fs::temp_directory_path() / ("ordelink-readers-" + std::to_string(random()));
            if (fs::create_directory(candidate))
                dir = candidate;
        }
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Plain(const std::string &name, const std::string &content)
    {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string Gzip(const std::string &name, const std::string &content)
    {
        std::string path = (dir / name).string();
        gzFile g = gzopen(path.c_str(), "wb");
        EXPECT_NE(g, nullptr);
        if (!content.empty()) {
            EXPECT_EQ(gzwrite(g, content.data(), static_cast<unsigned>(content.size())),
                      static_cast<int>(content.size()));
        }
        EXPECT_EQ(gzclose(g), Z_OK);
        return path;
    }

    // The reader the update picks for the extension, opened as it opens it;
    // once: the check's reader that reads the file once with its tap
    // (files/readonce.h), which must deliver the same.
    static std::unique_ptr<vfile> Open(const std::string &path, bool once = false)
    {
        std::unique_ptr<vfile> f;
        if (once)
            f = std::make_unique<ReadOnceFile>(path.ends_with(".mz") ? UPDATE_FILE_GZIP : UPDATE_FILE_PLAIN);
        else if (path.ends_with(".mz"))
            f = std::make_unique<gzipfile>();
        else
            f = std::make_unique<stdfile>();
        EXPECT_EQ(f->open(path.c_str(), "rb"), 0) << path;
        return f;
    }

    // Every piece readline delivers with the update's buffer size, until null.
    static std::vector<std::string> Lines(vfile &f, int size = 1023)
    {
        std::vector<std::string> lines;
        std::vector<char> buffer(size + 1);
        while (f.readline(buffer.data(), size))
            lines.emplace_back(buffer.data());
        return lines;
    }

    fs::path dir;
};

std::string ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text of n bytes in S-record-like CR LF lines of varying length.
std::string Text(size_t n)
{
    std::string text;
    for (int i = 0; text.size() < n; ++i) {
        text += "S1" + std::to_string(i) + std::string(i % 60, 'A' + i % 26) + "\r\n";
    }
    text.resize(n);
    return text;
}

TEST_F(Readers, BothFormsDeliverTheSameLinesUnchanged)
{
    const std::string longLine = std::string(1498, 'L') + "\r\n";
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"S00600004844521B\r\nS9030000FC\r\n", {"S00600004844521B\r\n", "S9030000FC\r\n"}},
        {"S1\r\nno line end", {"S1\r\n", "no line end"}},
        {longLine, {longLine.substr(0, 1022), longLine.substr(1022)}},
        {"", {}},
    };
    for (const Case &c : cases) {
        for (const std::string &path : {Plain("u.mot", c.content), Gzip("u.mz", c.content)})
        for (bool once : {false, true}) {
            SCOPED_TRACE(path + " holding " + std::to_string(c.content.size()) + " bytes" + (once ? ", read once" : ""));
            auto f = Open(path, once);
            int length = -2;
            ASSERT_EQ(f->length(&length), 0);
            EXPECT_EQ(length, static_cast<int>(c.content.size()));
            EXPECT_EQ(Lines(*f), c.lines);
            EXPECT_EQ(f->error(), 0);
            char buffer[16];
            EXPECT_EQ(f->readline(buffer, sizeof buffer), nullptr);
        }
    }
}

TEST_F(Readers, MillionBytesOfCompressedText)
{
    const std::string text = Text(1000000);
    const std::string path = Gzip("big.mz", text);
    for (bool once : {false, true}) {
    SCOPED_TRACE(once ? "read once" : "gzipfile");
    auto f = Open(path, once);
    int length = 0;
    ASSERT_EQ(f->length(&length), 0);
    EXPECT_EQ(length, 1000000);
    std::string delivered;
    for (const std::string &line : Lines(*f))
        delivered += line;
    EXPECT_EQ(delivered.size(), 1000000u);
    EXPECT_TRUE(delivered == text);
    EXPECT_EQ(f->error(), 0);
    }
}

TEST_F(Readers, DamagedCompressedDataIsNoCleanEnd)
{
    const std::string text = Text(300000);
    const std::string good = Gzip("good.mz", text);
    const auto size = fs::file_size(good);
    struct Case {
        const char *what;
        long flipAt;       // byte to invert, from the start; -1 none
        long cutTo;        // new file size; -1 none
    } cases[] = {
        {"deflate data flipped", static_cast<long>(size / 2), -1},
        {"deflate data flipped early", 12, -1},
        {"CRC flipped", static_cast<long>(size) - 7, -1},
        {"ISIZE flipped", static_cast<long>(size) - 3, -1},
        {"cut in half", -1, static_cast<long>(size / 2)},
        {"last trailer byte missing", -1, static_cast<long>(size) - 1},
        {"header only", -1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir / "bad.mz").string();
        // Removed first: MinGW's copy_file fails to overwrite.
        fs::remove(path);
        fs::copy_file(good, path);
        if (c.flipAt >= 0) {
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            file.seekg(c.flipAt);
            char byte = static_cast<char>(file.get());
            file.seekp(c.flipAt);
            file.put(static_cast<char>(~byte));
        }
        if (c.cutTo >= 0)
            fs::resize_file(path, c.cutTo);

        for (bool once : {false, true}) {
            SCOPED_TRACE(once ? "read once" : "gzipfile");
            auto f = Open(path, once);
            size_t delivered = 0;
            for (const std::string &line : Lines(*f))
                delivered += line.size();
            EXPECT_LE(delivered, text.size());
            EXPECT_EQ(f->error(), -1);
            char buffer[64];
            EXPECT_EQ(f->readline(buffer, sizeof buffer), nullptr);
            EXPECT_EQ(f->error(), -1);
        }
    }
}

TEST_F(Readers, ReadFailureIsNoCleanEnd)
{
    // A directory opens for reading on POSIX, but every read of it fails. (The
    // check's reader refuses it at the open: FolderIsNoUpdateFile.)
    fs::create_directory(dir / "d.mot");
    fs::create_directory(dir / "d.mz");
    for (const char *name : {"d.mot", "d.mz"}) {
        SCOPED_TRACE(name);
        auto f = Open((dir / name).string());
        EXPECT_TRUE(Lines(*f).empty());
        EXPECT_EQ(f->error(), -1);
    }
}

// The check's reader opens regular files only: a folder named like an update
// file cannot be opened (the fifos and devices: cli_test, update_test).
TEST_F(Readers, FolderIsNoUpdateFile)
{
    fs::create_directory(dir / "d.mot");
    fs::create_directory(dir / "d.mz");
    const struct {
        const char *name;
        UpdateFileKind kind;
        int open;
    } cases[] = {
        {"d.mot", UPDATE_FILE_PLAIN, -1},
        {"d.mz", UPDATE_FILE_GZIP, -1},
        {"f.mot", UPDATE_FILE_PLAIN, 0},
        {"f.mz", UPDATE_FILE_GZIP, 0},
    };
    Plain("f.mot", "S9030000FC\r\n");
    Gzip("f.mz", "S9030000FC\r\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadOnceFile f(c.kind);
        EXPECT_EQ(f.open((dir / c.name).string().c_str(), "rb"), c.open);
        EXPECT_EQ(f.isopen(), c.open == 0 ? 1 : 0);
    }
}

TEST_F(Readers, PlainTextInAnMzFileIsReadThrough)
{
    const std::string text = "S00600004844521B\r\nS9030000FC\r\n";
    const std::string path = Plain("plain.mz", text);
    for (bool once : {false, true}) {
        SCOPED_TRACE(once ? "read once" : "gzipfile");
        auto f = Open(path, once);
        int length = 0;
        ASSERT_EQ(f->length(&length), 0);
        // Its "trailer" is the text's own last four bytes: 'F' 'C' CR LF.
        EXPECT_EQ(length, 0x0a0d4346);
        EXPECT_EQ(Lines(*f), (std::vector<std::string>{"S00600004844521B\r\n", "S9030000FC\r\n"}));
        EXPECT_EQ(f->error(), 0);
    }
}

// The check's reader hands every byte of the file to its tap exactly once, in
// order, whatever the reading delivers: after a gzip member the bytes behind
// it are read too (zlib ignores them, as gzipfile does), and a second member
// is read through.
TEST_F(Readers, ReadOnceTapsEveryByteOfTheFile)
{
    const std::string text = Text(200000);
    const std::string member = ReadFileBytes(Gzip("m.mz", text));
    const std::string second = ReadFileBytes(Gzip("s.mz", "S9030000FC\r\n"));
    struct Case {
        const char *what;
        std::string file;
        UpdateFileKind kind;
        std::string delivered;   // the text the lines add up to
    } cases[] = {
        {"plain text", text, UPDATE_FILE_PLAIN, text},
        {"one gzip member", member, UPDATE_FILE_GZIP, text},
        {"two members", member + second, UPDATE_FILE_GZIP, text + "S9030000FC\r\n"},
        {"a member and bytes behind it", member + std::string(70000, 'x'), UPDATE_FILE_GZIP, text},
        {"plain text named .mz", text, UPDATE_FILE_GZIP, text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Plain(c.kind == UPDATE_FILE_GZIP ? "t.mz" : "t.mot", c.file);
        ReadOnceFile f(c.kind);
        std::string tapped;
        f.SetTap([](void *to, const unsigned char *bytes, size_t n) {
            static_cast<std::string *>(to)->append(reinterpret_cast<const char *>(bytes), n);
        }, &tapped);
        ASSERT_EQ(f.open(path.c_str(), "rb"), 0);
        std::string delivered;
        for (const std::string &line : Lines(f))
            delivered += line;
        EXPECT_EQ(f.error(), 0);
        EXPECT_TRUE(delivered == c.delivered) << delivered.size() << " of " << c.delivered.size();
        EXPECT_TRUE(tapped == c.file) << tapped.size() << " of " << c.file.size();
        EXPECT_EQ(f.BytesRead(), static_cast<int64_t>(c.file.size()));
    }
}

TEST_F(Readers, GzipLengthWorksOnceAndLeavesTheContent)
{
    auto f = Open(Gzip("once.mz", "S1\r\nS9\r\n"));
    int length = 0;
    ASSERT_EQ(f->length(&length), 0);
    EXPECT_EQ(length, 8);
    length = 77;
    EXPECT_EQ(f->length(&length), -1);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(Lines(*f), (std::vector<std::string>{"S1\r\n", "S9\r\n"}));
    EXPECT_EQ(f->error(), 0);
}

TEST_F(Readers, GzipLengthOfAFileTooShortForATrailer)
{
    auto f = Open(Plain("short.mz", "S1\n"));
    int length = 77;
    EXPECT_EQ(f->length(&length), -1);
    EXPECT_EQ(length, 77);
}

TEST_F(Readers, MissingFileDoesNotOpen)
{
    const std::string missing = (dir / "missing").string();
    stdfile plain;
    gzipfile packed;
    EXPECT_EQ(plain.open((missing + ".mot").c_str(), "rb"), -1);
    EXPECT_EQ(packed.open((missing + ".mz").c_str(), "rb"), -1);
    EXPECT_EQ(plain.isopen(), 0);
    EXPECT_EQ(packed.isopen(), 0);
}

TEST(UpdateFileNames, KindByExtensionInAnyCase)
{
    struct Case {
        const char *name;
        UpdateFileKind kind;
    } cases[] = {
        {"fw.mz", UPDATE_FILE_GZIP},
        {"FW.Mz", UPDATE_FILE_GZIP},
        {"fw.mot", UPDATE_FILE_PLAIN},
        {"FW.MOT", UPDATE_FILE_PLAIN},
        {"fw.s19", UPDATE_FILE_PLAIN},
        {"fw.S28", UPDATE_FILE_PLAIN},
        {"fw.s37", UPDATE_FILE_PLAIN},
        {"fw.SRec", UPDATE_FILE_PLAIN},
        {"fw.sx", UPDATE_FILE_PLAIN},
        {"/data/fw 2.0/new.s19", UPDATE_FILE_PLAIN},
        {"C:\\fw.old\\new.mz", UPDATE_FILE_GZIP},
        {"fw.hex", UPDATE_FILE_NONE},
        {"fw.bin", UPDATE_FILE_NONE},
        {"fw.mzx", UPDATE_FILE_NONE},
        {"fw.mot.bak", UPDATE_FILE_NONE},
        {"fw.s", UPDATE_FILE_NONE},
        {"fw.", UPDATE_FILE_NONE},
        {"mot", UPDATE_FILE_NONE},                // no extension at all
        {"old.mz/fw", UPDATE_FILE_NONE},          // the dot is in a folder's name
        {"C:\\old.mot\\fw", UPDATE_FILE_NONE},
        {"", UPDATE_FILE_NONE},
        {nullptr, UPDATE_FILE_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(UpdateFileKindOf(c.name), c.kind);
        std::unique_ptr<vfile> reader = NewUpdateFileReader(UpdateFileKindOf(c.name));
        EXPECT_EQ(reader == nullptr, c.kind == UPDATE_FILE_NONE);
        EXPECT_EQ(dynamic_cast<gzipfile *>(reader.get()) != nullptr, c.kind == UPDATE_FILE_GZIP);
        EXPECT_EQ(dynamic_cast<stdfile *>(reader.get()) != nullptr, c.kind == UPDATE_FILE_PLAIN);
    }
    // The list the search and the dialog use says the same.
    for (const UpdateFileExtension &e : UpdateFileExtensions())
        EXPECT_EQ(UpdateFileKindOf((std::string("fw.") + e.extension).c_str()), e.kind) << e.extension;
}

fs::path Utf8Path(const std::string &utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Names as a German or a Russian and Chinese user gives them, outside any one
// ANSI code page: both readers open them, and the start-up's stat and chdir
// work on them (on Windows through the wide calls).
TEST_F(Readers, NamesOutsideAsciiOpenStatAndChdir)
{
    const std::string text = "S00600004844521B\r\nS9030000FC\r\n";
    struct Case {
        const char *folder, *name;
    } cases[] = {
        {"Jürgen Müller", "Prüfung fw.mz"},
        {"прошивка", "固件.mot"},
    };
    const fs::path home = fs::current_path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / Utf8Path(c.folder);
        ASSERT_TRUE(fs::create_directory(folder));
        const bool gzip = UpdateFileKindOf(c.name) == UPDATE_FILE_GZIP;
        // Made under an ASCII name, which every test helper can write, then renamed.
        fs::rename(gzip ? Gzip("made.mz", text) : Plain("made.mot", text), folder / Utf8Path(c.name));
        const std::string path = Utf8(folder) + "/" + c.name;

        std::unique_ptr<vfile> f = NewUpdateFileReader(UpdateFileKindOf(path.c_str()));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->open(path.c_str(), "rb"), 0);
        int length = 0;
        EXPECT_EQ(f->length(&length), 0);
        EXPECT_EQ(length, static_cast<int>(text.size()));
        EXPECT_EQ(Lines(*f), (std::vector<std::string>{"S00600004844521B\r\n", "S9030000FC\r\n"}));

        PathStatus status = {true, -1};
        ASSERT_EQ(StatUtf8(path.c_str(), &status), 0);
        EXPECT_FALSE(status.directory);
        EXPECT_EQ(status.size, static_cast<int64_t>(fs::file_size(folder / Utf8Path(c.name))));
        ASSERT_EQ(StatUtf8(Utf8(folder).c_str(), &status), 0);
        EXPECT_TRUE(status.directory);
        EXPECT_EQ(StatUtf8((path + "x").c_str(), &status), -1);

        ASSERT_EQ(ChangeDirectoryUtf8(Utf8(folder).c_str()), 0);
        std::string cwd;
        EXPECT_EQ(WorkingDirectoryUtf8(&cwd), 0);
        EXPECT_TRUE(fs::equivalent(fs::current_path(), folder));
        EXPECT_TRUE(fs::equivalent(Utf8Path(cwd), folder)) << cwd;
        stdfile relative;   // a name relative to the new working directory
        EXPECT_EQ(relative.open(c.name, "rb"), 0);
        fs::current_path(home);
    }
}

TEST_F(Readers, UnopenedReaderHasNothingToReadOrClose)
{
    auto plain = std::make_unique<stdfile>();
    auto packed = std::make_unique<gzipfile>();
    char buffer[16];
    int length = 0;
    for (vfile *f : {static_cast<vfile *>(plain.get()), static_cast<vfile *>(packed.get())}) {
        EXPECT_EQ(f->readline(buffer, sizeof buffer), nullptr);
        EXPECT_EQ(f->length(&length), -1);
        EXPECT_EQ(f->close(), 0);
    }
    plain.reset();   // must not hand a null stream to fclose
    packed.reset();
}

}  // namespace
