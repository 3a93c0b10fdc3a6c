#include "tools/publish/folder_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/string_convert.h"
#include "tools/publish/publish_error.h"
#include "tools/publish/server_deployment.h"
#include "tools/publish/unique_fd.h"
#include "update/trust/document_text.h"
#include "update/trust/release_documents.h"
#include "update/trust/root_document.h"

namespace fs = std::filesystem;

namespace publish {

namespace {

constexpr size_t kBlockSize = 1 << 16;

[[noreturn]] void Fail(const std::string& message) { throw PublishError(ExitStatus::Failed, message); }

[[noreturn]] void FailErrno(const std::string& what, const fs::path& path) {
    Fail("Cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool IsManifestFile(std::string_view relative) {
    return SameIgnoringAsciiCase(relative, kManifestFileName) ||
           SameIgnoringAsciiCase(relative, kManifestSignatureFileName);
}

// A PEM private key ("-----BEGIN PRIVATE KEY-----", "... EC PRIVATE KEY-----", "... ENCRYPTED
// PRIVATE KEY-----") begins its line; tools put at most a few attribute lines before it.
bool HoldsPemPrivateKey(std::string_view head) {
    for (size_t at = head.find("-----BEGIN "); at != std::string_view::npos;
         at = head.find("-----BEGIN ", at + 1)) {
        if (at != 0 && head[at - 1] != '\n' && head[at - 1] != '\r') continue;
        const size_t lineEnd = std::min(head.find('\n', at), head.size());
        const std::string_view line = head.substr(at, lineEnd - at);
        const size_t label = line.find("PRIVATE KEY-----");
        if (label != std::string_view::npos && label >= 11) return true;
    }
    return false;
}

bool Inside(const fs::path& root, const fs::path& canonical) {
    const auto [rootEnd, pathIt] =
        std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    return rootEnd == root.end();
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "aurevia-publish: warning: %s\n", message.c_str());
}

// The launcher's name for a path under the root; raises for a name that the manifest cannot carry.
std::string LauncherName(const fs::path& relative, bool windowsNames) {
    std::string name;
    for (const auto& level : relative) {
        const std::string text = level.string();
        if (text.find('\\') != std::string::npos)
            Fail("Cannot list " + relative.string() + ": a backslash in a name would read as a folder level");
        if (WideToUtf8(Utf8ToWide(text)) != text)
            Fail("Cannot list " + relative.string() + ": the name is not valid UTF-8");
        if (!name.empty()) name.push_back('\\');
        name += text;
    }
    if (!windowsNames) return name;
    try {
        document_text::CheckWindowsName(name);
    } catch (const TManifestError& e) {
        Fail(std::string(e.what()) + "; a Windows workstation cannot take it (rename or remove " +
             relative.string() + ")");
    }
    return name;
}

}  // namespace

bool IsInsideFolder(const fs::path& folder, const fs::path& path) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) return false;
    const fs::path canonical = fs::canonical(path, error);
    return !error && Inside(root, canonical);
}

bool IsTemporaryName(std::string_view fileName) {
    return fileName.size() >= 8 && SameIgnoringAsciiCase(fileName.substr(0, 4), "~aur") &&
           SameIgnoringAsciiCase(fileName.substr(fileName.size() - 4), ".tmp");
}

bool IsReleaseControlName(std::string_view rootName) {
    for (const std::string_view control : {kObjectsFolderName, kReleasesFolderName, kRolloutFileName,
                                           kRolloutSignatureFileName, kRootFolderName, kDeploymentFileName})
        if (SameIgnoringAsciiCase(rootName, control)) return true;
    return false;
}

void RefuseSecrets(const std::vector<FolderFile>& files, const fs::path& key) {
    struct stat keyInfo {};
    const bool keyKnown = ::stat(key.c_str(), &keyInfo) == 0;
    for (const auto& file : files) {
        if (keyKnown && file.Device == keyInfo.st_dev && file.Inode == keyInfo.st_ino)
            Fail(file.Path.string() + " is the private key " + key.string() +
                 " itself (a link to it), where it would be served; remove it from the folder");
        if (file.LooksLikePrivateKey)
            Fail(file.Path.string() +
                 " holds a PEM private key, which would be served to every "
                 "workstation; remove it from the folder");
    }
}

FolderFile HashFile(const fs::path& file, std::string name) {
    // O_NONBLOCK: a file swapped for a pipe after the walk saw it must not block the open.
    const UniqueFd owner(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!owner) FailErrno("read", file);
    const int fd = owner.Get();
    struct stat before {};
    if (::fstat(fd, &before) != 0) FailErrno("read", file);
    if (!S_ISREG(before.st_mode)) Fail("Cannot list " + file.string() + ": not a regular file");

    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        Fail("Cannot start SHA-256");
    FolderFile result;
    result.Path = file;
    result.Device = before.st_dev;
    result.Inode = before.st_ino;
    result.AgeUnix = before.st_mtim.tv_sec;
    TManifestFile& entry = result.File;
    entry.Name = std::move(name);
    std::vector<uint8_t> block(kBlockSize);
    bool first = true;
    while (true) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) FailErrno("read", file);
        if (got == 0) break;
        if (first)
            result.LooksLikePrivateKey = HoldsPemPrivateKey(
                std::string_view(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(got)));
        first = false;
        EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got));
        entry.Size += static_cast<uint64_t>(got);
    }
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), entry.Sha256.data(), &length) != 1 || length != entry.Sha256.size())
        Fail("Cannot finish SHA-256");

    // A file being copied into the folder while it is read would be listed with a hash that
    // matches neither its old nor its new content.
    struct stat after {};
    if (::fstat(fd, &after) != 0) FailErrno("read", file);
    if (entry.Size != static_cast<uint64_t>(after.st_size) || before.st_size != after.st_size ||
        before.st_mtim.tv_sec != after.st_mtim.tv_sec || before.st_mtim.tv_nsec != after.st_mtim.tv_nsec)
        Fail(file.string() + " changed while it was read; sign again once the copy into the folder is done");
    return result;
}

namespace {

void Walk(const fs::path& root, const fs::path& folder, bool windowsNames, std::vector<FolderFile>& files) {
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const fs::path relative = entry.path().lexically_relative(root);
        const std::string shown = relative.string();
        if (IsTemporaryName(entry.path().filename().string())) continue;
        if (folder == root && (IsManifestFile(shown) || IsReleaseControlName(shown))) continue;

        std::error_code entryError;
        const fs::file_status link = entry.symlink_status(entryError);
        if (entryError) Fail("Cannot read " + entry.path().string() + ": " + entryError.message());
        if (fs::is_directory(link)) {
            Walk(root, entry.path(), windowsNames, files);
            continue;
        }
        const fs::file_status target = entry.status(entryError);
        if (fs::is_symlink(link)) {
            if (entryError || !fs::exists(target)) {
                Warn("skipped " + shown + ": a link to nothing");
                continue;
            }
            if (fs::is_directory(target)) {
                Warn("skipped " + shown + ": a link to a folder (links to folders are not followed)");
                continue;
            }
            const fs::path canonical = fs::canonical(entry.path(), entryError);
            if (entryError || !Inside(root, canonical)) {
                Warn("skipped " + shown + ": a link that leads out of the folder");
                continue;
            }
        }
        if (!fs::is_regular_file(target)) {
            Warn("skipped " + shown + ": not a regular file");
            continue;
        }
        files.push_back(HashFile(entry.path(), LauncherName(relative, windowsNames)));
    }
    // Unreadable folders fail the walk instead of being left out.
    if (error) Fail("Cannot read the folder " + folder.string() + ": " + error.message());
}

}  // namespace

std::vector<FolderFile> ListFolderEntries(const fs::path& folder, bool windowsNames) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) Fail("Cannot read the folder " + folder.string() + ": " + error.message());
    std::vector<FolderFile> files;
    Walk(root, root, windowsNames, files);
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.File.Name < b.File.Name; });
    return files;
}

std::vector<TManifestFile> ListFolderFiles(const fs::path& folder) {
    std::vector<TManifestFile> files;
    for (auto& entry : ListFolderEntries(folder, false)) files.push_back(std::move(entry.File));
    return files;
}

}  // namespace publish
