// keygen and sign as a publisher runs them: the files they write, the serial that only grows, and
// a failed signing that leaves the folder's manifest as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "publish_tool.h"

namespace publish_test {
namespace {

constexpr char kHashOfAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kHashOfNothing[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

mode_t ModeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;  // what readers get, through the live links
    return info.st_mode & 07777;
}

// The lock file stays by design (a lock on a file that comes and goes would not hold).
bool HasTemporaries(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind("~aur", 0) == 0 &&
            entry.path().filename() != "~aur-publish-lock.tmp")
            return true;
    return false;
}

TEST_F(PublishTest, KeygenSignAndVerifyRoundTrip) {
    const ToolResult keygen = RunTool({"keygen", "--out", keys_.string()});
    ASSERT_EQ(keygen.status, 0) << keygen.output;
    std::string publicLine = ReadBytes(publicKey_);
    ASSERT_FALSE(publicLine.empty());
    EXPECT_EQ(publicLine.back(), '\n');
    publicLine.pop_back();
    EXPECT_NE(keygen.output.find(publicLine + "\n"), std::string::npos) << keygen.output;
    EXPECT_NO_THROW(DecodePublisherKey(publicLine));
    EXPECT_NE(ReadBytes(privateKey_).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

    WriteBytes(srv_ / "Aurevia.EXE", "abc");
    WriteBytes(srv_ / "Relatorio" / "Rpt.rav", "report");
    WriteBytes(srv_ / "Modulos" / "Vazio.dll", "");
    WriteBytes(srv_ / "Relat\xC3\xB3rio.txt", "abc");
    WriteBytes(srv_ / "~aur4242-1.tmp", "a launcher's temporary");  // never listed
    const std::time_t before = std::time(nullptr);
    const ToolResult signing = RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()});
    ASSERT_EQ(signing.status, 0) << signing.output;

    const TReleaseManifest manifest = ReadManifest(srv_);
    ASSERT_EQ(manifest.Files.size(), 4u);
    EXPECT_EQ(manifest.Files[0].Name, "Aurevia.EXE");  // byte order
    EXPECT_EQ(manifest.Files[1].Name, "Modulos\\Vazio.dll");
    EXPECT_EQ(manifest.Files[2].Name, "Relatorio\\Rpt.rav");
    EXPECT_EQ(manifest.Files[3].Name, "Relat\xC3\xB3rio.txt");
    EXPECT_EQ(manifest.Files[0].Size, 3u);
    EXPECT_EQ(HexOf(manifest.Files[0].Sha256), kHashOfAbc);
    EXPECT_EQ(manifest.Files[1].Size, 0u);
    EXPECT_EQ(HexOf(manifest.Files[1].Sha256), kHashOfNothing);
    EXPECT_GE(manifest.Serial, static_cast<uint64_t>(before));
    EXPECT_NEAR(static_cast<double>(manifest.ExpiresUnix), static_cast<double>(before + 30 * 86400), 60);
    EXPECT_EQ(ReadBytes(srv_ / kManifestSignatureFileName).size(), kManifestSignatureSize);
    // Served by a file service running as another user.
    EXPECT_EQ(ModeOf(srv_ / kManifestFileName), 0644u);
    EXPECT_EQ(ModeOf(srv_ / kManifestSignatureFileName), 0644u);

    ToolResult verify = RunTool({"verify", "--folder", srv_.string(), "--pub", publicKey_.string()});
    EXPECT_EQ(verify.status, 0) << verify.output;
    verify = RunTool({"verify", "--folder", srv_.string(), "--pub", publicLine});
    EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(PublishTest, PrivateKeyIsOwnerOnlyWhateverTheUmaskAndNeverReplaced) {
    const ToolResult keygen = RunTool({"keygen", "--out", keys_.string()}, "umask 000;");
    ASSERT_EQ(keygen.status, 0) << keygen.output;
    EXPECT_EQ(ModeOf(privateKey_), 0600u);
    EXPECT_EQ(ModeOf(publicKey_), 0644u);

    const std::string privateBytes = ReadBytes(privateKey_), publicBytes = ReadBytes(publicKey_);
    ToolResult again = RunTool({"keygen", "--out", keys_.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
    EXPECT_EQ(ReadBytes(privateKey_), privateBytes);
    EXPECT_EQ(ReadBytes(publicKey_), publicBytes);
    // Only the public half left over (a key moved away): still no new pair beside it.
    fs::rename(privateKey_, dir_ / "moved.pem");
    again = RunTool({"keygen", "--out", keys_.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_FALSE(fs::exists(privateKey_));
    fs::rename(dir_ / "moved.pem", privateKey_);
    // A link planted where the key goes is not followed.
    fs::remove(publicKey_);
    fs::remove(privateKey_);
    fs::create_symlink(dir_ / "elsewhere.pem", privateKey_);
    again = RunTool({"keygen", "--out", keys_.string()});
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere.pem"));
    EXPECT_FALSE(fs::exists(publicKey_));
}

TEST_F(PublishTest, SerialGrowsWithEverySigning) {
    MakeSignedFolder();
    const uint64_t first = ReadManifest(srv_).Serial;
    ASSERT_EQ(RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()}).status, 0);
    const uint64_t second = ReadManifest(srv_).Serial;
    EXPECT_GT(second, first);
    // A floor above the clock is taken, and the next signing goes on from it.
    ASSERT_EQ(RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string(), "--min-serial",
                       "9000000000"})
                  .status,
              0);
    EXPECT_EQ(ReadManifest(srv_).Serial, 9000000000u);
    ASSERT_EQ(RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()}).status, 0);
    EXPECT_EQ(ReadManifest(srv_).Serial, 9000000001u);
}

// A clock set back would sign a manifest that is already expired: refused unless forced. The file
// times on disk stay real (NO_FAKE_STAT), as they do when a machine's clock is wrong.
TEST_F(PublishTest, ClockBehindTheLastSigningIsRefusedUnlessForced) {
    if (std::system("timeout 10 faketime -f -3650d /bin/true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "faketime cannot run here";
    MakeSignedFolder();
    const uint64_t present = ReadManifest(srv_).Serial;
    const std::string manifest = ReadBytes(srv_ / kManifestFileName);
    const std::string clockBack = "NO_FAKE_STAT=1 timeout 30 faketime -f -3650d";
    ToolResult signing = RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()},
                                 clockBack, AUREVIA_PUBLISH_UNSANITISED);
    EXPECT_EQ(signing.status, 1) << signing.output;
    EXPECT_NE(signing.output.find("the clock is behind"), std::string::npos) << signing.output;
    EXPECT_NE(signing.output.find("--force"), std::string::npos) << signing.output;
    EXPECT_EQ(ReadBytes(srv_ / kManifestFileName), manifest);

    signing = RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string(), "--force"},
                      clockBack, AUREVIA_PUBLISH_UNSANITISED);
    ASSERT_EQ(signing.status, 0) << signing.output;
    const TReleaseManifest forced = ReadManifest(srv_);
    EXPECT_EQ(forced.Serial, present + 1);  // still above the last, whatever the clock says
    EXPECT_LT(forced.ExpiresUnix, static_cast<int64_t>(std::time(nullptr)) - 3000 * 86400LL);
    const ToolResult verify = RunTool({"verify", "--folder", srv_.string(), "--pub", publicKey_.string()});
    EXPECT_EQ(verify.status, 7) << verify.output;
    EXPECT_NE(verify.output.find("expired"), std::string::npos) << verify.output;
}

TEST_F(PublishTest, FilesAreHashedAsTheyStreamNotHeldInMemory) {
    ASSERT_EQ(RunTool({"keygen", "--out", keys_.string()}).status, 0);
    const fs::path big = srv_ / "Grande.bin";
    WriteBytes(big, "");
    fs::resize_file(big, 256u << 20);  // sparse: costs no disk
    // Address space capped below the file's size (the sanitised build reserves too much to be capped).
    const std::string capped = "ulimit -v 131072;";
    ToolResult result = RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()}, capped,
                                AUREVIA_PUBLISH_UNSANITISED);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(ReadManifest(srv_).Files.at(0).Size, 256u << 20);
    result = RunTool({"verify", "--folder", srv_.string(), "--pub", publicKey_.string()}, capped,
                     AUREVIA_PUBLISH_UNSANITISED);
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(PublishTest, FailedSigningLeavesThePresentManifestUntouched) {
    MakeSignedFolder();
    const std::string manifest = ReadBytes(srv_ / kManifestFileName);
    const std::string signature = ReadBytes(srv_ / kManifestSignatureFileName);
    const bool root = ::geteuid() == 0;  // root reads files without read permission

    struct Fault {
        const char* what;
        std::function<void()> make, undo;
        const char* message;
    };
    const Fault faults[] = {
        {"a backslash in a Linux name", [&] { WriteBytes(srv_ / "a\\b.dll", "x"); },
         [&] { fs::remove(srv_ / "a\\b.dll"); }, "backslash"},
        {"names that differ in letter case only", [&] { WriteBytes(srv_ / "Relatorio" / "RPT.rav", "x"); },
         [&] { fs::remove(srv_ / "Relatorio" / "RPT.rav"); }, "listed twice"},
        {"a name no Windows file may hold", [&] { WriteBytes(srv_ / "a:b.dll", "x"); },
         [&] { fs::remove(srv_ / "a:b.dll"); }, "character"},
        {"a name that is not UTF-8", [&] { WriteBytes(srv_ / "Relat\xF3rio.txt", "x"); },
         [&] { fs::remove(srv_ / "Relat\xF3rio.txt"); }, "UTF-8"},
        {"an unreadable file", [&] { fs::permissions(srv_ / "Aurevia.EXE", fs::perms::none); },
         [&] { fs::permissions(srv_ / "Aurevia.EXE", fs::perms::owner_read | fs::perms::owner_write); },
         "Permission denied"},
        {"an unreadable folder", [&] { fs::permissions(srv_ / "Relatorio", fs::perms::none); },
         [&] { fs::permissions(srv_ / "Relatorio", fs::perms::owner_all); }, "Permission denied"},
        {"a folder that cannot be written",
         [&] { fs::permissions(srv_, fs::perms::owner_write, fs::perm_options::remove); },
         [&] { fs::permissions(srv_, fs::perms::owner_write, fs::perm_options::add); }, "Permission denied"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        const bool needsPermissions = std::string_view(fault.message) == "Permission denied";
        if (needsPermissions && root) continue;
        fault.make();
        const ToolResult signing =
            RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()});
        fault.undo();
        EXPECT_EQ(signing.status, 1) << signing.output;
        EXPECT_NE(signing.output.find(fault.message), std::string::npos) << signing.output;
        EXPECT_EQ(ReadBytes(srv_ / kManifestFileName), manifest);
        EXPECT_EQ(ReadBytes(srv_ / kManifestSignatureFileName), signature);
        EXPECT_FALSE(HasTemporaries(srv_));
    }
}

TEST_F(PublishTest, RefusesToPublishItsOwnPrivateKey) {
    MakeSignedFolder();
    const std::string manifest = ReadBytes(srv_ / kManifestFileName);
    fs::create_directories(srv_ / "Chaves");
    fs::copy_file(privateKey_, srv_ / "Chaves" / "publisher-key.pem");
    fs::create_symlink(srv_ / "Chaves" / "publisher-key.pem", dir_ / "key-link.pem");
    for (const fs::path& key : {srv_ / "Chaves" / "publisher-key.pem", dir_ / "key-link.pem"}) {
        SCOPED_TRACE(key);
        const ToolResult signing = RunTool({"sign", "--folder", srv_.string(), "--key", key.string()});
        EXPECT_EQ(signing.status, 1);
        EXPECT_NE(signing.output.find("inside the folder"), std::string::npos) << signing.output;
        EXPECT_EQ(ReadBytes(srv_ / kManifestFileName), manifest);
    }
}

TEST_F(PublishTest, OneSigningOfAFolderAtATime) {
    MakeSignedFolder();
    const std::string manifest = ReadBytes(srv_ / kManifestFileName);
    const int folder = ::open((srv_ / "~aur-publish-lock.tmp").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);  // as a signing in progress holds it
    const ToolResult signing = RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()});
    ::close(folder);
    EXPECT_EQ(signing.status, 1);
    EXPECT_NE(signing.output.find("Another signing"), std::string::npos) << signing.output;
    EXPECT_EQ(ReadBytes(srv_ / kManifestFileName), manifest);
}

TEST_F(PublishTest, PresentManifestThatCannotBeReadNeedsAFloor) {
    MakeSignedFolder();
    WriteBytes(srv_ / kManifestFileName, "{\"format\":\"aurevia-manifest/1\",\"serial\":");
    ToolResult signing = RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()});
    EXPECT_EQ(signing.status, 1);
    EXPECT_NE(signing.output.find("--min-serial"), std::string::npos) << signing.output;
    EXPECT_EQ(ReadBytes(srv_ / kManifestFileName), "{\"format\":\"aurevia-manifest/1\",\"serial\":");

    signing = RunTool(
        {"sign", "--folder", srv_.string(), "--key", privateKey_.string(), "--min-serial", "5000000000"});
    EXPECT_EQ(signing.status, 0) << signing.output;
    EXPECT_EQ(ReadManifest(srv_).Serial, 5000000000u);
}

TEST_F(PublishTest, ListsWhatTheFileServiceServesAndSkipsTheRest) {
    ASSERT_EQ(RunTool({"keygen", "--out", keys_.string()}).status, 0);
    WriteBytes(srv_ / "Aurevia.EXE", "abc");
    WriteBytes(dir_ / "outside.txt", "secret");
    fs::create_directories(srv_ / "Sub");
    fs::create_symlink("../Aurevia.EXE", srv_ / "Sub" / "Copia.EXE");  // inside: listed
    fs::create_symlink(dir_ / "outside.txt", srv_ / "Fora.txt");       // leads out: skipped
    fs::create_directory_symlink(dir_ / "keys", srv_ / "Chaves");      // a folder: not followed
    fs::create_symlink(dir_ / "nothing", srv_ / "Quebrado.txt");       // broken: skipped
    ASSERT_EQ(::mkfifo((srv_ / "fila").c_str(), 0644), 0);             // not a file: skipped
    const ToolResult signing = RunTool({"sign", "--folder", srv_.string(), "--key", privateKey_.string()});
    ASSERT_EQ(signing.status, 0) << signing.output;
    const TReleaseManifest manifest = ReadManifest(srv_);
    ASSERT_EQ(manifest.Files.size(), 2u);
    EXPECT_EQ(manifest.Files[0].Name, "Aurevia.EXE");
    EXPECT_EQ(manifest.Files[1].Name, "Sub\\Copia.EXE");
    EXPECT_EQ(HexOf(manifest.Files[1].Sha256), kHashOfAbc);
    for (const char* skipped : {"Fora.txt", "Chaves", "Quebrado.txt", "fila"})
        EXPECT_NE(signing.output.find(std::string("skipped ") + skipped), std::string::npos)
            << signing.output;
}

TEST_F(PublishTest, CommandLineAndMissingFoldersHaveTheirOwnStatus) {
    MakeSignedFolder();
    const std::string srv = srv_.string(), key = privateKey_.string(), pub = publicKey_.string(),
                      missing = (dir_ / "missing").string();
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "No command"},
        {{"deploy"}, 2, "Unknown command"},
        {{"sign", "--folder", srv}, 2, "--key is required"},
        {{"sign", "--folder", srv, "--key"}, 2, "needs a value"},
        {{"sign", "--folder", srv, "--key", key, "--folder", srv}, 2, "twice"},
        {{"sign", "--folder", srv, "--key", key, "--fast"}, 2, "Unknown option --fast"},
        {{"sign", "--folder", srv, "--key", key, "--valid-days", "0"}, 2, "--valid-days"},
        {{"sign", "--folder", srv, "--key", key, "--valid-days", "36501"}, 2, "--valid-days"},
        {{"sign", "--folder", srv, "--key", key, "--valid-days", "-1"}, 2, "--valid-days"},
        {{"sign", "--folder", srv, "--key", key, "--valid-days", "7d"}, 2, "--valid-days"},
        {{"sign", "--folder", srv, "--key", key, "--min-serial", "18446744073709551616"}, 2, "--min-serial"},
        {{"verify", "--folder", srv}, 2, "--pub is required"},
        {{"keygen", "--out", missing}, 3, "No folder"},
        {{"sign", "--folder", missing, "--key", key}, 3, "No folder"},
        {{"sign", "--folder", (srv_ / "Aurevia.EXE").string(), "--key", key}, 3, "No folder"},
        {{"verify", "--folder", missing, "--pub", pub}, 3, "No folder"},
        {{"--help"}, 0, "Exit status"},
    };
    const std::string manifest = ReadBytes(srv_ / kManifestFileName);
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        const ToolResult result = RunTool(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
    EXPECT_EQ(ReadBytes(srv_ / kManifestFileName), manifest);
}

}  // namespace
}  // namespace publish_test
