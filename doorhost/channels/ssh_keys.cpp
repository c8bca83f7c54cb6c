// Keys are read with our own open and fstat (so a key that others may read is refused before
// libssh sees it) and parsed by libssh from the bytes; a new key is written to a temporary
// file of mode 0600 and linked into place, so that no half-written or widely readable key is
// ever seen under its name, and two servers starting at once end up with the same key.

#include "doorhost/channels/ssh_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace ssh_keys {
namespace {

constexpr size_t path_limit = 4096;
constexpr size_t file_limit = 16384;  // a 16384-bit RSA key in PEM is about 12 KiB

enum class Family { none, ed25519, rsa, ecdsa };

struct Key {
  ssh_key key = nullptr;
  Family family = Family::none;
  char description[describe_limit] = {};
};

struct Keys {
  Key keys[key_limit];
  int count = 0;
};

Keys keys;

struct Made {
  const char* name;
  ssh_keytypes_e type;
  int bits;
};

constexpr Made made_keys[] = {
    {ed25519_name, SSH_KEYTYPE_ED25519, 0},
    {rsa_name, SSH_KEYTYPE_RSA, rsa_bits},
};

Family family_of(ssh_key key) {
  switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519:
      return Family::ed25519;
    case SSH_KEYTYPE_RSA:
      return Family::rsa;
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
      return Family::ecdsa;
    default:
      return Family::none;
  }
}

const char* family_name(Family family) {
  switch (family) {
    case Family::ed25519:
      return "ED25519";
    case Family::rsa:
      return "RSA";
    case Family::ecdsa:
      return "ECDSA";
    case Family::none:
      break;
  }
  return "?";
}

// A key file never asks for a passphrase: there is nobody at the server to type it.
int no_passphrase(const char*, char*, size_t, int, int, void*) {
  return -1;
}

bool describe_key(ssh_key key, Family family, const char* path, char* out, size_t out_size,
                  char* error, size_t error_size) {
  unsigned char* hash = nullptr;
  size_t hash_length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_length) != 0) {
    std::snprintf(error, error_size, "SSH host key %s: cannot take its fingerprint", path);
    return false;
  }
  char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_length);
  ssh_clean_pubkey_hash(&hash);
  if (fingerprint == nullptr) {
    std::snprintf(error, error_size, "SSH host key %s: cannot take its fingerprint", path);
    return false;
  }
  std::snprintf(out, out_size, "%s %s (%s)", family_name(family), fingerprint, path);
  ssh_string_free_char(fingerprint);
  return true;
}

// Reads the private key at `path`; `ours` for the keys this program made in the data directory,
// which must be the files themselves, not links.
bool read_key(const char* path, bool ours, ssh_key& key, char* error, size_t error_size) {
  key = nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (ours ? O_NOFOLLOW : 0));
  if (fd < 0) {
    std::snprintf(error, error_size, "cannot read the SSH host key %s: %s", path,
                  errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::snprintf(error, error_size, "SSH host key %s: not a regular file", path);
    close(fd);
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    std::snprintf(error, error_size,
                  "SSH host key %s: others may read or change it (mode %04o); a host key must "
                  "be the server's alone: chmod 600 %s",
                  path, static_cast<unsigned>(info.st_mode & 07777), path);
    close(fd);
    return false;
  }
  static char text[file_limit + 1];
  size_t length = 0;
  for (;;) {
    ssize_t got = read(fd, text + length, file_limit + 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length > file_limit) break;
  }
  close(fd);
  text[length <= file_limit ? length : file_limit] = '\0';
  bool parsed =
      length <= file_limit &&
      ssh_pki_import_privkey_base64(text, nullptr, no_passphrase, nullptr, &key) == SSH_OK &&
      ssh_key_is_private(key);
  explicit_bzero(text, sizeof text);
  if (!parsed) {
    ssh_key_free(key);
    key = nullptr;
    std::snprintf(error, error_size,
                  "SSH host key %s: no private key that can be read (an OpenSSH or PEM key "
                  "without a passphrase, which a server cannot type)",
                  path);
    return false;
  }
  return true;
}

bool write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t done = write(fd, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

// Makes a key of `made` at `path`; when another start made one there first, that one is read.
bool make_key(const char* path, const Made& made, ssh_key& key, char* error, size_t error_size) {
  key = nullptr;
  char* text = nullptr;
  if (ssh_pki_generate(made.type, made.bits, &key) != SSH_OK ||
      ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    key = nullptr;
    std::snprintf(error, error_size, "cannot make the SSH host key %s", path);
    return false;
  }
  char temp[path_limit + 8];
  std::snprintf(temp, sizeof temp, "%s.XXXXXX", path);
  int fd = mkostemp(temp, O_CLOEXEC);  // mode 0600
  bool written = fd >= 0 && write_all(fd, text, std::strlen(text)) && fsync(fd) == 0;
  int problem = errno;
  explicit_bzero(text, std::strlen(text));
  ssh_string_free_char(text);
  if (fd >= 0) close(fd);
  bool linked = written && link(temp, path) == 0;
  if (written && !linked) problem = errno;
  if (fd >= 0) unlink(temp);
  if (linked) return true;
  ssh_key_free(key);
  key = nullptr;
  if (written && problem == EEXIST) return read_key(path, true, key, error, error_size);
  std::snprintf(error, error_size, "cannot write the SSH host key %s: %s", path,
                std::strerror(problem));
  return false;
}

bool add(ssh_key key, const char* path, char* error, size_t error_size) {
  Family family = family_of(key);
  if (family == Family::none) {
    std::snprintf(error, error_size,
                  "SSH host key %s: a %s key; doorhost serves Ed25519, RSA and ECDSA keys", path,
                  ssh_key_type_to_char(ssh_key_type(key)));
    ssh_key_free(key);
    return false;
  }
  for (int i = 0; i < keys.count; ++i) {
    if (keys.keys[i].family != family) continue;
    std::snprintf(error, error_size,
                  "SSH host keys: two %s keys (%s and %s); give one key of each type",
                  family_name(family), keys.keys[i].description, path);
    ssh_key_free(key);
    return false;
  }
  Key& entry = keys.keys[keys.count];
  if (!describe_key(key, family, path, entry.description, sizeof entry.description, error,
                    error_size)) {
    ssh_key_free(key);
    return false;
  }
  entry.key = key;
  entry.family = family;
  ++keys.count;
  return true;
}

bool made_path(const char* data_dir, const Made& made, char* path, size_t path_size) {
  int length = std::snprintf(path, path_size, "%s/%s", data_dir, made.name);
  return length > 0 && static_cast<size_t>(length) < path_size;
}

}  // namespace

bool prepare(const char* data_dir, const char* const* given, int count_given, char* error,
             size_t error_size) {
  reset();
  if (count_given > key_limit) {
    std::snprintf(error, error_size, "at most %d SSH host keys", key_limit);
    return false;
  }
  for (int i = 0; i < count_given; ++i) {
    ssh_key key = nullptr;
    if (!read_key(given[i], false, key, error, error_size) ||
        !add(key, given[i], error, error_size))
      return false;
  }
  if (count_given > 0) return true;
  for (const Made& made : made_keys) {
    char path[path_limit];
    if (!made_path(data_dir, made, path, sizeof path)) {
      std::snprintf(error, error_size, "data directory %s: the path is too long", data_dir);
      return false;
    }
    struct stat info {};
    bool there = lstat(path, &info) == 0;
    ssh_key key = nullptr;
    bool usable = there ? read_key(path, true, key, error, error_size)
                        : make_key(path, made, key, error, error_size);
    if (!usable || !add(key, path, error, error_size)) return false;
  }
  return true;
}

void look(const char* data_dir, const char* const* given, int count_given,
          void (*found)(const char* description), void (*problem)(const char* message)) {
  reset();
  char error[describe_limit + 256];
  char path[path_limit];
  int files = count_given > 0 ? count_given : static_cast<int>(std::size(made_keys));
  for (int i = 0; i < files && i < key_limit; ++i) {
    const char* file = given != nullptr && count_given > 0 ? given[i] : path;
    if (count_given == 0) {
      struct stat info {};
      if (!made_path(data_dir, made_keys[i], path, sizeof path) || lstat(path, &info) != 0)
        continue;  // made at the first start with --ssh
    }
    ssh_key key = nullptr;
    if (!read_key(file, count_given == 0, key, error, sizeof error) ||
        !add(key, file, error, sizeof error)) {
      problem(error);
      continue;
    }
    found(keys.keys[keys.count - 1].description);
  }
  reset();
}

int count() {
  return keys.count;
}

const char* describe(int index) {
  return index >= 0 && index < keys.count ? keys.keys[index].description : "";
}

ssh_key take(int index) {
  if (index < 0 || index >= keys.count) return nullptr;
  ssh_key key = keys.keys[index].key;
  keys.keys[index].key = nullptr;
  return key;
}

void reset() {
  for (int i = 0; i < keys.count; ++i) ssh_key_free(keys.keys[i].key);
  keys = Keys{};
}

}  // namespace ssh_keys
