#include "uRsa/Base64.h"

#include <climits>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <stdexcept>
#include <utility>

#include "posix/SystemLibrary.h"

namespace {

#define VENUE_STRINGIFY_(x) #x
#define VENUE_STRINGIFY(x) VENUE_STRINGIFY_(x)
const std::string kCryptoLibrary = "libcrypto.so." VENUE_STRINGIFY(OPENSSL_SHLIB_VERSION);

// The few libcrypto functions the encoder needs, resolved at the first request.
struct CryptoApi {
    SharedLibrary library;
    decltype(&::BIO_new) BIO_new;
    decltype(&::BIO_f_base64) BIO_f_base64;
    decltype(&::BIO_s_mem) BIO_s_mem;
    decltype(&::BIO_push) BIO_push;
    decltype(&::BIO_next) BIO_next;
    decltype(&::BIO_set_flags) BIO_set_flags;
    decltype(&::BIO_write) BIO_write;
    decltype(&::BIO_ctrl) BIO_ctrl;
    decltype(&::BIO_free_all) BIO_free_all;
};

const CryptoApi& Crypto()
{
    // A failed load throws out of the initialiser, so the next request tries again.
    static const CryptoApi api = [] {
        CryptoApi a{OpenSystemLibrary(kCryptoLibrary), {}, {}, {}, {}, {}, {}, {}, {}, {}};
        const SharedLibrary& lib = a.library;
#define VENUE_RESOLVE(name) a.name = RequireFunction<decltype(a.name)>(lib, kCryptoLibrary, #name)
        VENUE_RESOLVE(BIO_new);
        VENUE_RESOLVE(BIO_f_base64);
        VENUE_RESOLVE(BIO_s_mem);
        VENUE_RESOLVE(BIO_push);
        VENUE_RESOLVE(BIO_next);
        VENUE_RESOLVE(BIO_set_flags);
        VENUE_RESOLVE(BIO_write);
        VENUE_RESOLVE(BIO_ctrl);
        VENUE_RESOLVE(BIO_free_all);
#undef VENUE_RESOLVE
        return a;
    }();
    return api;
}

// Owns a BIO chain; freeing the head frees everything pushed under it.
class BioChain {
public:
    BioChain(const CryptoApi& api, BIO* head) : api_(api), bio_(head)
    {
        if (!bio_)
            throw std::bad_alloc();
    }
    BioChain(const BioChain&) = delete;
    BioChain& operator=(const BioChain&) = delete;
    ~BioChain() { api_.BIO_free_all(bio_); }

    BIO* get() const noexcept { return bio_; }
    // The chain now owns `next` as its tail.
    void Push(BIO* next)
    {
        if (!next)
            throw std::bad_alloc();
        bio_ = api_.BIO_push(bio_, next);
    }

private:
    const CryptoApi& api_;
    BIO* bio_;
};

}  // namespace

std::string Base64Encode(std::string_view bytes)
{
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("Base64Encode: input too large");

    const CryptoApi& api = Crypto();
    BioChain chain(api, api.BIO_new(api.BIO_f_base64()));
    api.BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    chain.Push(api.BIO_new(api.BIO_s_mem()));

    if (!bytes.empty() &&
        api.BIO_write(chain.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        throw std::runtime_error("Base64Encode: write failed");
    if (api.BIO_ctrl(chain.get(), BIO_CTRL_FLUSH, 0, nullptr) != 1)  // BIO_flush
        throw std::runtime_error("Base64Encode: flush failed");

    char* data = nullptr;
    const long length = api.BIO_ctrl(api.BIO_next(chain.get()), BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
    return std::string(data, static_cast<std::size_t>(length));
}
