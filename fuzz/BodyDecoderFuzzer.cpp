// Feeds arbitrary bytes to the fetch's body decoder as a gzip or a deflate body, the way answers
// come: once whole, and once in pieces of sizes drawn from the input, as the network cuts a body.
// Both feedings must agree on what the stream decodes to, whether it is damaged and whether it
// ended. A deflate body must be taken as whole exactly when zlib's own one-call decoder takes it
// so, and decode to the same bytes. Anything else (a crash, a sanitizer report, a hang, a disagreement) is a finding.
//
// The input: its first byte chooses the encoding (bit 0: gzip or deflate, bit 1: "x-gzip" for
// gzip) and the pieces' sizes (the other bits); the rest is the body.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BodyDecoder.h"

namespace {

// What a body may decode to here: enough for many members of a stream, little enough that a
// small input that decodes to gigabytes is cut off soon, as the fetch's own limit cuts it.
constexpr std::size_t kMaxDecoded = std::size_t{1} << 20;

struct Outcome {
    bool fed = true;  // no Feed refused
    bool complete = false;
    std::string decoded;
};

// Takes up to kMaxDecoded bytes, and refuses (as the fetch's limit does) the piece that would go
// past it.
bool Keep(std::string& decoded, const char* data, std::size_t size)
{
    const std::size_t room = kMaxDecoded - decoded.size();
    decoded.append(data, size < room ? size : room);
    return size <= room;
}

// The body in pieces: `sizes` says each one's length in turn (0 stands for an empty piece, which
// must change nothing), from the start again when it runs out.
Outcome Decode(const std::vector<std::string>& encodings, const uint8_t* body, std::size_t size,
               const std::vector<std::size_t>& sizes)
{
    Outcome o;
    fetch::BodyDecoder decoder;
    if (!decoder.Start(encodings))
        std::abort();  // gzip and deflate are what the fetch offers
    const auto sink = [&o](const char* data, std::size_t n) { return Keep(o.decoded, data, n); };
    for (std::size_t at = 0, i = 0; at < size && o.fed; ++i) {
        const std::size_t n = sizes.empty() ? size : std::min(sizes[i % sizes.size()], size - at);
        o.fed = decoder.Feed(reinterpret_cast<const char*>(body) + at, n, sink);
        at += n;
    }
    o.complete = decoder.Complete();
    return o;
}

// Whether zlib's one-call decoder takes the whole body as one zlib (deflate) stream that ends at
// its last byte, and decodes it to fewer than kMaxDecoded bytes: then `decoded` holds them.
bool UncompressedWhole(const uint8_t* body, std::size_t size, std::string& decoded)
{
    static std::vector<Bytef> out(kMaxDecoded);
    uLongf outSize = static_cast<uLongf>(out.size());
    uLong inSize = static_cast<uLong>(size);
    if (uncompress2(out.data(), &outSize, body, &inSize) != Z_OK || inSize != size || outSize >= kMaxDecoded)
        return false;
    decoded.assign(reinterpret_cast<const char*>(out.data()), outSize);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    const bool gzip = (choice & 1) != 0;
    const std::vector<std::string> encodings{gzip ? ((choice & 2) != 0 ? "x-gzip" : "gzip") : "deflate"};
    // Piece sizes from 0 to 15 bytes, in a pattern set by the choice byte's upper bits; the first is
    // never 0, so that every round of the pattern moves on.
    std::vector<std::size_t> sizes;
    for (unsigned i = 0, seed = choice >> 2; i < 7; ++i, seed = seed * 37 + 11)
        sizes.push_back(i == 0 ? 1 + seed % 15 : seed % 16);
    const uint8_t* body = data + 1;
    const std::size_t bodySize = size - 1;

    const Outcome whole = Decode(encodings, body, bodySize, {});
    const Outcome pieces = Decode(encodings, body, bodySize, sizes);
    // A refused body is thrown away: how much of it came out before does not matter.
    if (whole.fed != pieces.fed ||
        (whole.fed && (whole.decoded != pieces.decoded || whole.complete != pieces.complete)))
        std::abort();
    // A deflate body is whole exactly when zlib's one-call decoder takes it whole, to the same bytes.
    if (!gzip) {
        std::string reference;
        const bool wholeHere = whole.fed && whole.complete && whole.decoded.size() < kMaxDecoded;
        if (wholeHere != UncompressedWhole(body, bodySize, reference) || (wholeHere && reference != whole.decoded))
            std::abort();
    }
    return 0;
}
