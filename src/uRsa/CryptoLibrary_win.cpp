/*
 * Fills the function table once, at the first call, with the addresses of libcrypto's functions.
 */
#include "uRsa/CryptoLibrary.h"

// Linked in: nothing to load.
const CryptoApi& Crypto()
{
    static const CryptoApi api = [] {
        CryptoApi linked;
#define VENUE_LINK(name) linked.name = &::name;
        VENUE_CRYPTO_FUNCTIONS(VENUE_LINK)
#undef VENUE_LINK
        return linked;
    }();
    return api;
}
