/*
 * Encodes bytes by sending them through a chain of two libcrypto BIOs, a Base64 filter on top of a
 * memory buffer, and copying the finished text out of the buffer. Crypto() supplies the function
 * table, and BioChain frees the chain on return and on a throw alike.
 */
#include "uRsa/Base64.h"

#include <climits>
#include <stdexcept>
#include <utility>

#include "uRsa/CryptoLibrary.h"

namespace {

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
        // BIO_push returns the head it was given, so bio_ stays the Base64 filter.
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
    // The filter holds back an unfinished group of input; the flush writes it with its padding, so
    // the text is complete only after this.
    if (api.BIO_ctrl(chain.get(), BIO_CTRL_FLUSH, 0, nullptr) != 1)  // BIO_flush
        throw std::runtime_error("Base64Encode: flush failed");

    char* data = nullptr;
    // The buffer belongs to the chain, so the text is copied before the chain goes.
    const long length = api.BIO_ctrl(api.BIO_next(chain.get()), BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
    return std::string(data, static_cast<std::size_t>(length));
}
