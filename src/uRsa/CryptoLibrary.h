#pragma once
// The few libcrypto functions the Base64 encoder uses. On Linux libcrypto is
// opened at the first request; on Windows it is linked into the program.

#include <openssl/bio.h>
#include <openssl/evp.h>

#define VENUE_CRYPTO_FUNCTIONS(X) \
    X(BIO_new)                    \
    X(BIO_f_base64)               \
    X(BIO_s_mem)                  \
    X(BIO_push)                   \
    X(BIO_next)                   \
    X(BIO_set_flags)              \
    X(BIO_write)                  \
    X(BIO_ctrl)                   \
    X(BIO_free_all)

struct CryptoApi {
#define VENUE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VENUE_CRYPTO_FUNCTIONS(VENUE_CRYPTO_MEMBER)
#undef VENUE_CRYPTO_MEMBER
};

// Loaded once; throws the error the operator sees when it cannot be, and the
// next call tries again.
const CryptoApi& Crypto();
