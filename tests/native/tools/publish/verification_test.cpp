// verify as an administrator's release check, and the attacks it must catch: a folder or manifest
// changed after signing, a signature of another key, keys of other kinds, broken keys.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>

#include "cases/signed_release_vector.h"
#include "publish_tool.h"

namespace publish_test {
namespace {

// Writes a private key of the given kind as PEM, optionally encrypted with a passphrase.
void WriteOtherKey(EVP_PKEY* key, const fs::path& file, const char* passphrase = nullptr) {
    ASSERT_NE(key, nullptr);
    BIO* bio = BIO_new_file(file.c_str(), "w");
    ASSERT_NE(bio, nullptr);
    const EVP_CIPHER* cipher = passphrase ? EVP_aes_256_cbc() : nullptr;
    EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, cipher, nullptr, 0, nullptr, const_cast<char*>(passphrase)),
              1);
    BIO_free(bio);
    EVP_PKEY_free(key);
}

TEST_F(PublishTest, VerifyNamesEveryChangeMadeAfterSigning) {
    MakeSignedFolder();
    const fs::path otherKeys = dir_ / "other-keys";
    fs::create_directories(otherKeys);
    ASSERT_EQ(RunTool({"keygen", "--out", otherKeys.string()}).status, 0);

    const auto flipByte = [](const fs::path& file, size_t at) {
        std::string bytes = ReadBytes(file);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        WriteBytes(file, bytes);
    };
    const auto replaceIn = [](const fs::path& file, const std::string& from, const std::string& to) {
        std::string bytes = ReadBytes(file);
        const size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos);
        WriteBytes(file, bytes.replace(at, from.size(), to));
    };
    const struct {
        const char* attack;
        std::function<void(const fs::path&)> make;
        int status;
        const char* message;
    } cases[] = {
        {"file grown", [](const fs::path& f) { WriteBytes(f / "Aurevia.EXE", "abcd"); }, 8,
         "size differs: Aurevia.EXE (manifest 3 bytes, folder 4 bytes)"},
        {"file changed, same size", [](const fs::path& f) { WriteBytes(f / "Aurevia.EXE", "abd"); }, 8,
         "content differs: Aurevia.EXE"},
        {"file removed", [](const fs::path& f) { fs::remove(f / "Relatorio" / "Rpt.rav"); }, 8,
         "missing: Relatorio\\Rpt.rav"},
        {"file added", [](const fs::path& f) { WriteBytes(f / "Modulos" / "Novo.dll", "x"); }, 8,
         "not in the manifest: Modulos\\Novo.dll"},
        {"manifest: a hash edited",
         [&](const fs::path& f) { replaceIn(f / kManifestFileName, "\"sha256\":\"ba", "\"sha256\":\"bb"); },
         6, "does not verify"},
        {"manifest: the expiry moved",
         [&](const fs::path& f) { replaceIn(f / kManifestFileName, "\"expires\":\"20", "\"expires\":\"21"); },
         6, "does not verify"},
        {"manifest: blank added",
         [](const fs::path& f) { WriteBytes(f / kManifestFileName, " " + ReadBytes(f / kManifestFileName)); },
         6, "does not verify"},
        {"signature: one bit of r", [&](const fs::path& f) { flipByte(f / kManifestSignatureFileName, 5); },
         6, "does not verify"},
        {"signature: one bit of s", [&](const fs::path& f) { flipByte(f / kManifestSignatureFileName, 63); },
         6, "does not verify"},
        {"signature: cut short",
         [](const fs::path& f) {
             WriteBytes(f / kManifestSignatureFileName,
                        ReadBytes(f / kManifestSignatureFileName).substr(0, 63));
         },
         6, "does not verify"},
        {"signature: all zero",
         [](const fs::path& f) { WriteBytes(f / kManifestSignatureFileName, std::string(64, '\0')); }, 6,
         "does not verify"},
        {"signature missing", [](const fs::path& f) { fs::remove(f / kManifestSignatureFileName); }, 6,
         "no signature"},
        {"manifest missing", [](const fs::path& f) { fs::remove(f / kManifestFileName); }, 6, "no manifest"},
        {"signed with another key",
         [&](const fs::path& f) {
             ASSERT_EQ(RunTool({"sign", "--folder", f.string(), "--key",
                                (otherKeys / "publisher-key.pem").string()})
                           .status,
                       0);
         },
         6, "does not verify"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        const fs::path copy = dir_ / ("case" + std::to_string(index++));
        fs::copy(srv_, copy, fs::copy_options::recursive);
        ASSERT_EQ(RunTool({"verify", "--folder", copy.string(), "--pub", publicKey_.string()}).status, 0);
        c.make(copy);
        const ToolResult verify =
            RunTool({"verify", "--folder", copy.string(), "--pub", publicKey_.string()});
        EXPECT_EQ(verify.status, c.status) << verify.output;
        EXPECT_NE(verify.output.find(c.message), std::string::npos) << verify.output;
        // Only what changed is named.
        if (c.status == 8) EXPECT_EQ(verify.output.find("Vazio.dll:"), std::string::npos) << verify.output;
    }
}

TEST_F(PublishTest, KeysOfAnotherKindAndBrokenKeysHaveTheirOwnStatus) {
    MakeSignedFolder();
    WriteOtherKey(EVP_RSA_gen(2048), dir_ / "rsa.pem");
    WriteOtherKey(EVP_EC_gen("secp384r1"), dir_ / "p384.pem");
    WriteOtherKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), dir_ / "ed25519.pem");
    WriteOtherKey(EVP_EC_gen("prime256v1"), dir_ / "encrypted.pem", "segredo");
    WriteBytes(dir_ / "garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    WriteBytes(dir_ / "p384.pub", "ecdsa-p384:BAAA\n");
    WriteBytes(
        dir_ / "public.pem",
        "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----\n");
    std::string offCurve = "ecdsa-p256:BA";  // 04, then X = Y = 0: valid base64, not a curve point
    offCurve += std::string(85, 'A') + "=";
    const std::string manifest = ReadBytes(srv_ / kManifestFileName);

    const std::string srv = srv_.string();
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } cases[] = {
        {{"sign", "--folder", srv, "--key", (dir_ / "rsa.pem").string()}, 5, "another kind (RSA)"},
        {{"sign", "--folder", srv, "--key", (dir_ / "p384.pem").string()}, 5, "another kind (EC secp384r1)"},
        {{"sign", "--folder", srv, "--key", (dir_ / "ed25519.pem").string()}, 5, "another kind (ED25519)"},
        {{"sign", "--folder", srv, "--key", publicKey_.string()}, 4, "No private key"},
        {{"sign", "--folder", srv, "--key", (dir_ / "garbage.pem").string()}, 4, "No private key"},
        {{"sign", "--folder", srv, "--key", (dir_ / "encrypted.pem").string()}, 4, "without passphrase"},
        {{"sign", "--folder", srv, "--key", (dir_ / "absent.pem").string()},
         4,
         "Cannot read the private key"},
        {{"verify", "--folder", srv, "--pub", (dir_ / "p384.pub").string()}, 5, "ECDSA P-256 keys only"},
        {{"verify", "--folder", srv, "--pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGb6"},
         5,
         "P-256 keys only"},
        {{"verify", "--folder", srv, "--pub", (dir_ / "public.pem").string()}, 5, "P-256 keys only"},
        {{"verify", "--folder", srv, "--pub", privateKey_.string()}, 5, "P-256 keys only"},
        {{"verify", "--folder", srv, "--pub", "ecdsa-p256:not base64"}, 4, "base64"},
        {{"verify", "--folder", srv, "--pub", "ecdsa-p256:BAAA"}, 4, "65 bytes"},
        {{"verify", "--folder", srv, "--pub", offCurve}, 4, "not a point of the P-256 curve"},
        {{"verify", "--folder", srv, "--pub", (dir_ / "absent.pub").string()}, 4, "No public key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[3] + " " + c.arguments[4]);
        // stdin closed: a key that wants a passphrase must fail, not wait for one.
        const ToolResult result = RunTool(c.arguments, "timeout 20");
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
    EXPECT_EQ(ReadBytes(srv_ / kManifestFileName), manifest);
}

// The committed signed folder that the launcher's own verification tests use: it must verify
// (its expiry is a century away), and the constants of its header must be its files.
TEST(SignedReleaseVector, VerifiesAndMatchesItsHeader) {
    const fs::path vector = AUREVIA_SIGNED_RELEASE;
    const ToolResult verify = RunTool({"verify", "--folder", (vector / "server").string(), "--pub",
                                       (vector / "publisher-key.pub").string()});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(ReadBytes(vector / "publisher-key.pub"), std::string(kSignedReleasePublicKey) + "\n");
    EXPECT_EQ(ReadBytes(vector / "server" / kManifestFileName), kSignedReleaseManifest);
    EXPECT_EQ(
        ReadBytes(vector / "server" / kManifestSignatureFileName),
        std::string(reinterpret_cast<const char*>(kSignedReleaseSignature), sizeof kSignedReleaseSignature));
}

}  // namespace
}  // namespace publish_test
