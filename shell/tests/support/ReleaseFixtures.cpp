/*
 * Makes the material the update tests work on: tars held in memory, Ed25519 keys and signatures,
 * an installed tree on disk, and a text record of a tree for comparing. The tar builder only
 * queues entries; gzip() then replays the queue in order through libarchive into a string, so an
 * archive can be extended and packed again. addRelease and writeInstallation describe the same
 * layout, one as archive entries and one as real files, and have to be changed together. Failures
 * of libarchive and OpenSSL that are checked here surface as std::runtime_error, which fails the
 * test that asked.
 */
#include "support/ReleaseFixtures.hpp"

#include <archive.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel::testing {

namespace {

// libarchive calls this for each block of output, with the context given to archive_write_open2.
// Returning the full size tells it the whole block was taken; zero or less would count as a failed
// write.
la_ssize_t appendTo(archive*, void* context, const void* bytes, std::size_t size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
}

// Throws on anything but ARCHIVE_OK, so a mere warning also stops the build. The writer has to be
// the one the call was made on, since the error text is kept there.
void check(int result, archive* writer) {
    if (result != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer));
    }
}

} // namespace

// Paths are queued exactly as given, without normalising or looking for duplicates. That is what
// lets a test pack "../escaped" or the same file twice.
TarBuilder& TarBuilder::file(const std::string& path, const std::string& contents, int mode) {
    entries_.push_back({path, AE_IFREG, mode, contents, "", false});
    return *this;
}

TarBuilder& TarBuilder::folder(const std::string& path) {
    entries_.push_back({path, AE_IFDIR, 0755, "", "", false});
    return *this;
}

TarBuilder& TarBuilder::link(const std::string& path, const std::string& target) {
    entries_.push_back({path, AE_IFLNK, 0777, "", target, false});
    return *this;
}

// A hard link is queued as a regular file without contents; the last field is what makes gzip()
// write it as a link to the target.
TarBuilder& TarBuilder::hardLink(const std::string& path, const std::string& target) {
    entries_.push_back({path, AE_IFREG, 0644, "", target, true});
    return *this;
}

TarBuilder& TarBuilder::special(const std::string& path, mode_t type) {
    entries_.push_back({path, type, 0644, "", "", false});
    return *this;
}

// The string is declared before the writer, so it is destroyed after it. If an entry throws,
// freeing the writer closes the archive and may still call appendTo on that string.
std::string TarBuilder::gzip() const {
    std::string bytes;
    const std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                         &archive_write_free);
    check(archive_write_set_format_pax_restricted(writer.get()), writer.get());
    check(archive_write_add_filter_gzip(writer.get()), writer.get());
    // No padding after the compressed stream, so that cutting the archive cuts the stream.
    check(archive_write_set_bytes_in_last_block(writer.get(), 1), writer.get());
    check(archive_write_open2(writer.get(), &bytes, nullptr, appendTo, nullptr, nullptr), writer.get());
    // Each entry gets a new header, so a link target or device number set for one cannot carry
    // over into the next.
    for (const Entry& entry : entries_) {
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> header(archive_entry_new(),
                                                                                   &archive_entry_free);
        archive_entry_set_pathname(header.get(), entry.path.c_str());
        archive_entry_set_filetype(header.get(), entry.type);
        archive_entry_set_perm(header.get(), static_cast<mode_t>(entry.mode));
        // The size goes into the tar header, ahead of the data, so it must be known here. Folders,
        // links and special files have empty contents and get 0.
        archive_entry_set_size(header.get(), static_cast<la_int64_t>(entry.contents.size()));
        if (entry.type == AE_IFLNK) {
            archive_entry_set_symlink(header.get(), entry.target.c_str());
        }
        if (entry.hardLink) {
            archive_entry_set_hardlink(header.get(), entry.target.c_str());
        }
        if (entry.type == AE_IFCHR) {
            archive_entry_set_rdev(header.get(), makedev(1, 3));
        }
        check(archive_write_header(writer.get(), header.get()), writer.get());
        // archive_write_data returns a byte count and not a status, so check() does not fit; only
        // a negative result is an error.
        if (!entry.contents.empty() &&
            archive_write_data(writer.get(), entry.contents.data(), entry.contents.size()) < 0) {
            throw std::runtime_error(archive_error_string(writer.get()));
        }
    }
    // Closing writes the end of the tar and of the gzip stream into the string. It must come
    // before the return, and calling it here lets a failure be reported, which the writer's
    // deleter could not do.
    check(archive_write_close(writer.get()), writer.get());
    return bytes;
}

// Completes the type that the header only declares, so including the header does not pull in
// OpenSSL. EVP_PKEY_free accepts null, which covers a constructor that throws before a key exists.
struct SigningKey::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

// The null key pointer makes EVP_PKEY_keygen allocate the key, which Key then owns. Every
// SigningKey gets a new pair, so a signature from one does not verify with the public key of
// another.
SigningKey::SigningKey() : key_(std::make_unique<Key>()) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key_->key) != 1) {
        throw std::runtime_error("cannot make a signing key");
    }
}

// Defaulted here because unique_ptr can only delete Key where its definition is visible.
SigningKey::~SigningKey() = default;

std::string SigningKey::publicKey() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_->key, raw, &size);
    // Base64 turns 32 bytes into 11 groups of 4 characters, 44 in all, and EVP_EncodeBlock adds a
    // terminating null: 45.
    char encoded[45] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), raw, static_cast<int>(size));
    return encoded;
}

std::string SigningKey::sign(const std::string& message) const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // Ed25519 takes no separate digest, hence the null arguments, and signs the message in one
    // call instead of in updates. The size must hold the room available on entry, here 64.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("cannot sign");
    }
    return signature;
}

// Replaces the file if it exists. No cipher is passed, so the PEM can be read without a
// passphrase.
void SigningKey::writePrivateKey(const std::filesystem::path& file) const {
    const std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "w"), &std::fclose);
    if (!out || PEM_write_PrivateKey(out.get(), key_->key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write the private key");
    }
}

// Each folder is added before what lies in it. The top may carry a prefix such as "./ostrel-code",
// and the returned builder is the one passed in, so a test can go on adding entries.
TarBuilder& addRelease(TarBuilder& archive, const std::string& top, int build, const std::string& program) {
    return archive.folder(top)
        .folder(top + "/bin")
        .file(top + "/bin/ostrel-code", program, 0755)
        .folder(top + "/lib")
        .folder(top + "/lib/ostrel-code")
        .file(top + "/lib/ostrel-code/build", std::to_string(build))
        .file(top + "/lib/ostrel-code/direct-install", "")
        .link(top + "/lib/ostrel-code/current", "build");
}

// Missing parents of the root are created too. The root must not hold an installation already,
// because create_symlink throws when the link exists.
void writeInstallation(const std::filesystem::path& root, int build, const std::string& program) {
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib/ostrel-code");
    std::ofstream(root / "bin/ostrel-code", std::ios::binary) << program;
    // Sets the mode outright, so the program is executable whatever the umask was.
    std::filesystem::permissions(root / "bin/ostrel-code", std::filesystem::perms(0755));
    std::ofstream(root / "lib/ostrel-code/build") << build;
    std::ofstream(root / "lib/ostrel-code/direct-install");
    std::filesystem::create_symlink("build", root / "lib/ostrel-code/current");
}

// A 10-byte script with mode 0755 owned by root reads "100755 uid 0 size 10 " followed by its
// text. Times and inode numbers are left out, so trees at two different places can compare equal.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    const auto describe = [](const std::filesystem::path& path) {
        // lstat describes a link itself and not what it points to; the iterator below does not
        // enter linked folders either.
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            return std::string("missing");
        }
        std::ostringstream text;
        text << std::oct << status.st_mode << std::dec << " uid " << status.st_uid << " size "
             << status.st_size;
        if (S_ISREG(status.st_mode)) {
            text << " " << readWhole(path);
        } else if (S_ISLNK(status.st_mode)) {
            text << " -> " << std::filesystem::read_symlink(path).string();
        }
        return text.str();
    };
    // The root has its own entry, so a change of its mode or owner shows as well. It must be an
    // existing folder, or the iterator throws.
    tree["."] = describe(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        tree[entry.path().lexically_relative(root).string()] = describe(entry.path());
    }
    return tree;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so comparing with a fixed list needs the sort.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace ostrel::testing
