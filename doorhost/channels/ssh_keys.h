// The SSH listener's host keys: an Ed25519 and an RSA key made at the first start in the data
// directory (mode 0600, written whole under a temporary name), or the sysop's own key files.
// Each key is read once by the server and handed to the node processes it forks; only the
// fingerprints ever leave this file.
#pragma once

#include <libssh/libssh.h>

#include <cstddef>

namespace ssh_keys {

constexpr int key_limit = 4;  // one of each type libssh serves
constexpr size_t describe_limit = 4200;
constexpr int rsa_bits = 3072;
constexpr const char* ed25519_name = "ssh_host_ed25519_key";
constexpr const char* rsa_name = "ssh_host_rsa_key";

// The keys of `given` (files, `count` of them), or, when none is given, the two in `data_dir`,
// made when missing. False with a message: a file that cannot be read, is no private key, is
// protected by a passphrase or can be read by others, or two keys of one type.
bool prepare(const char* data_dir, const char* const* given, int count, char* error,
             size_t error_size);

// The keys as they are, made by nobody (for `doorhost check`): those of `given`, else those in
// `data_dir` (none there is no problem). `found` gets each key's description, `problem` each
// file that cannot serve.
void look(const char* data_dir, const char* const* given, int count,
          void (*found)(const char* description), void (*problem)(const char* message));

int count();

// "ED25519 SHA256:... (path)": the type and the SHA-256 fingerprint, as ssh-keygen -l shows it.
const char* describe(int index);

// Hands key `index` over (to a node's ssh_bind, which frees it); the table forgets it.
ssh_key take(int index);

void reset();

}  // namespace ssh_keys
