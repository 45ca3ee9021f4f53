/*
 * Packs archives in memory, unpacks them into a temporary folder and checks what arrives there.
 * One test follows a sound release through names, links, modes and progress. The others expect
 * ReleaseArchive::Refused, first for a single bad entry added to a sound release, then for bytes
 * that are no complete archive. The fixture's helper connects the two sides: it saves the bytes to
 * a file and hands over an open descriptor.
 */
#include "support/ReleaseFixtures.hpp"
#include "support/TemporaryFolder.hpp"
#include "update/ReleaseArchive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// GoogleTest makes a new fixture for each test, so tests do not share the folder. The cases within
// one test do, which is why the helper clears its output every time.
class ReleaseArchiveTest : public ::testing::Test {
protected:
    // Unpacks the archive into a fresh folder "out" and returns that folder.
    std::filesystem::path unpack(const std::string& archive, std::vector<double>* progress = nullptr) {
        const auto file = folder_.path() / "archive";
        // The stream is a temporary that closes at the end of the statement, so all bytes are in
        // the file before it is opened below.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << archive;
        const auto destination = folder_.path() / "out";
        // Files from an earlier case would otherwise look like entries that exist already.
        std::filesystem::remove_all(destination);
        std::filesystem::create_directory(destination);
        const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // The descriptor is closed on both ways out, and the exception goes on to the caller,
        // where EXPECT_THROW looks for it.
        try {
            ReleaseArchive::unpack(descriptor, destination, [&](double fraction) {
                if (progress) {
                    progress->push_back(fraction);
                }
            });
        } catch (...) {
            ::close(descriptor);
            throw;
        }
        ::close(descriptor);
        return destination;
    }

    TemporaryFolder folder_;
};

} // namespace

TEST_F(ReleaseArchiveTest, UnpacksARelease) {
    TarBuilder archive;
    // Names with and without "./" must end in the same top folder. No entry is added for web, so
    // its folder has to be created for the file in it.
    addRelease(archive, "./ostrel-code", 7)
        .file("./ostrel-code/lib/ostrel-code/web/index.html", "<p>hi</p>")
        .link("ostrel-code/lib/ostrel-code/web/bin", "../../../bin") // climbs back to the top folder only
        .file("ostrel-code/lib/ostrel-code/setuid", "x", 06777)
        .folder("ostrel-code/lib"); // a folder named again
    std::vector<double> progress;
    const auto out = unpack(archive.gzip(), &progress);

    EXPECT_EQ(namesIn(out), std::vector<std::string>{"ostrel-code"});
    const auto top = out / "ostrel-code";
    EXPECT_EQ(readWhole(top / "lib/ostrel-code/build"), "7");
    EXPECT_EQ(readWhole(top / "lib/ostrel-code/web/index.html"), "<p>hi</p>");
    EXPECT_EQ(std::filesystem::read_symlink(top / "lib/ostrel-code/web/bin"), "../../../bin");
    // Follows the link: from lib/ostrel-code/web, three steps up reach the top folder, and
    // bin/ostrel-code lies below that.
    EXPECT_TRUE(std::filesystem::exists(top / "lib/ostrel-code/web/bin/ostrel-code"));
    struct stat status {};
    ASSERT_EQ(::stat((top / "bin/ostrel-code").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0111, 0111u);
    ASSERT_EQ(::stat((top / "lib/ostrel-code/setuid").c_str(), &status), 0);
    // The entry was packed with 06777. Of that, 06022 lies outside 0755: both set-ID bits and
    // write permission for group and others, and none of it may survive.
    EXPECT_EQ(status.st_mode & 07777 & ~0755u, 0u) << "no set-ID bits, no write for others";
    EXPECT_EQ(status.st_uid, ::geteuid());
    ASSERT_FALSE(progress.empty());
    // Progress may repeat a value but not go back, and it need not end at exactly 1.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.back(), 0.0);
    EXPECT_LE(progress.back(), 1.0);
}

TEST_F(ReleaseArchiveTest, RefusesWhatCouldLeaveTheFolder) {
    // The archive is unpacked into "out", so "../escaped" would land exactly here.
    const std::string escape = (folder_.path() / "escaped").string();
    struct Case {
        const char* name;
        std::function<void(TarBuilder&)> add;
    };
    // In "link climbing after a name" the names alone lead from ostrel-code/lib back to
    // ostrel-code, still inside. It is refused all the same, since such counting fails if the name
    // is itself a link. In "file through a link" the link stays inside and is harmless alone; the
    // file placed beneath it is the reason to refuse.
    const Case cases[] = {
        {"dot-dot first", [](TarBuilder& a) { a.file("../escaped", "x"); }},
        {"dot-dot inside", [](TarBuilder& a) { a.file("ostrel-code/../../escaped", "x"); }},
        {"absolute path", [&](TarBuilder& a) { a.file(escape, "x"); }},
        {"link to an absolute path", [](TarBuilder& a) { a.link("ostrel-code/etc", "/etc"); }},
        {"link above the top folder", [](TarBuilder& a) { a.link("ostrel-code/up", ".."); }},
        {"link two levels up", [](TarBuilder& a) { a.link("ostrel-code/lib/up", "../../escaped"); }},
        {"link climbing after a name",
         [](TarBuilder& a) { a.link("ostrel-code/lib/l", "ostrel-code/../.."); }},
        {"link with no target", [](TarBuilder& a) { a.link("ostrel-code/empty", ""); }},
        {"file through a link",
         [](TarBuilder& a) { a.link("ostrel-code/l", "lib").file("ostrel-code/l/through", "x"); }},
        {"hard link", [](TarBuilder& a) { a.hardLink("ostrel-code/h", "ostrel-code/bin/ostrel-code"); }},
        {"character device", [](TarBuilder& a) { a.special("ostrel-code/null", AE_IFCHR); }},
        {"block device", [](TarBuilder& a) { a.special("ostrel-code/disk", AE_IFBLK); }},
        {"pipe", [](TarBuilder& a) { a.special("ostrel-code/fifo", AE_IFIFO); }},
        {"a file named twice", [](TarBuilder& a) { a.file("ostrel-code/bin/ostrel-code", "again", 0755); }},
        {"a link replaced by a folder",
         [](TarBuilder& a) { a.link("ostrel-code/swap", "lib").folder("ostrel-code/swap"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TarBuilder archive;
        // The release is sound and the bad entry comes last, so the refusal can only be due to
        // that entry.
        addRelease(archive, "ostrel-code", 2);
        c.add(archive);
        EXPECT_THROW(unpack(archive.gzip()), ReleaseArchive::Refused);
        EXPECT_FALSE(std::filesystem::exists(escape));
        // A target of "../../escaped" in ostrel-code/lib points here, inside the output folder but
        // outside the release's top folder.
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "out/escaped"));
    }
}

TEST_F(ReleaseArchiveTest, RefusesWhatIsNotAnArchive) {
    TarBuilder archive;
    // The builder returned by addRelease is the local one, so gzip() packs it straight away. Half
    // of these bytes serve below as an archive that begins correctly and then breaks off.
    const std::string good = addRelease(archive, "ostrel-code", 2).gzip();
    const std::string cases[] = {
        "",
        "not an archive at all",
        good.substr(0, good.size() / 2),
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EXPECT_THROW(unpack(bytes), ReleaseArchive::Refused);
    }
}
