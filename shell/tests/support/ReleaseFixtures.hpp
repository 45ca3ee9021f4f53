#pragma once

#include <archive_entry.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What the update tests build for themselves: archives of any shape (also ones no honest tool writes),
// a signing key made for the run, installations, and a record of a tree to compare with later.
namespace ostrel::testing {

class TarBuilder {
public:
    TarBuilder& file(const std::string& path, const std::string& contents, int mode = 0644);
    TarBuilder& folder(const std::string& path);
    TarBuilder& link(const std::string& path, const std::string& target);
    TarBuilder& hardLink(const std::string& path, const std::string& target);
    // A device, pipe or socket (AE_IFCHR, AE_IFIFO, ...).
    TarBuilder& special(const std::string& path, mode_t type);

    // The archive as a gzip-compressed tar (pax).
    std::string gzip() const;

private:
    struct Entry {
        std::string path;
        mode_t type = AE_IFREG;
        int mode = 0644;
        std::string contents;
        std::string target;
        bool hardLink = false;
    };
    std::vector<Entry> entries_;
};

// An Ed25519 key pair generated for one test run.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The raw public key in base64, as the build carries it.
    std::string publicKey() const;
    // 64 raw bytes.
    std::string sign(const std::string& message) const;
    // The private key as a PEM file, for scripts/sign-release.
    void writePrivateKey(const std::filesystem::path& file) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// The files of a release tree with this build number: bin/ostrel-code (the given program, or a small
// script), lib/ostrel-code/build and the marker of a directly distributed installation.
TarBuilder& addRelease(TarBuilder& archive, const std::string& top, int build,
                       const std::string& program = "#!/bin/sh\n");

// Writes the same tree as addRelease into root.
void writeInstallation(const std::filesystem::path& root, int build,
                       const std::string& program = "#!/bin/sh\n");

// Everything about a tree that an update could change: each path's type, mode, owner, size and contents or
// link target. Two equal snapshots mean the tree is the same byte for byte.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

std::string readWhole(const std::filesystem::path& file);

} // namespace ostrel::testing
