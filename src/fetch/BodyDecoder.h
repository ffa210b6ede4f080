#pragma once
// The body of an HTTP answer decoded as its Content-Encoding says, the same for every HTTP client
// the program uses.
#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace fetch {

// A body decoded as its Content-Encoding says, with zlib: the program offers gzip and deflate
// only, and decodes them itself so that it knows whether the stream ended properly. A cut stream
// may decode to a whole picture and still be a fault of the transfer: only a gzip stream whose
// trailer (the data's CRC and length) has been read and checked, or a deflate (zlib) stream whose
// end and check value have been read, counts as complete.
class BodyDecoder {
public:
    BodyDecoder() = default;
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;
    ~BodyDecoder() { Stop(); }

    // From the answer's Content-Encoding values, each trimmed and in lower case, before its first
    // body byte. False for an encoding that was not offered, or for more than one.
    bool Start(const std::vector<std::string>& encodings)
    {
        Stop();
        std::vector<std::string> applied;
        for (const std::string& token : encodings)
            if (!token.empty() && token != "identity")
                applied.push_back(token);
        if (applied.empty())
            return true;
        if (applied.size() > 1)
            return false;
        gzip_ = applied[0] == "gzip" || applied[0] == "x-gzip";
        if (!gzip_ && applied[0] != "deflate")
            return false;
        const int windowBits = gzip_ ? 16 + MAX_WBITS : MAX_WBITS;
        stream_ = {};
        if (inflateInit2(&stream_, windowBits) != Z_OK)
            return false;
        active_ = true;
        ended_ = false;
        return true;
    }

    // Decodes `size` bytes and hands the result to `sink`, which returns false to stop. False
    // for a damaged stream, bytes after its end, or a sink that stopped.
    template <class Sink> bool Feed(const char* data, std::size_t size, Sink&& sink)
    {
        if (!active_)
            return sink(data, size);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        // Until the input is used up and zlib holds back nothing it has decoded: a call that fills
        // the output may have taken the last input byte and still have more to give.
        for (bool full = true; stream_.avail_in > 0 || (full && !ended_);) {
            // gzip allows members one after another; a new one begins after an ended one.
            if (ended_) {
                if (!gzip_ || inflateReset(&stream_) != Z_OK)
                    return false;
                ended_ = false;
            }
            char out[1 << 16];
            stream_.next_out = reinterpret_cast<Bytef*>(out);
            stream_.avail_out = sizeof out;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return false;
            const std::size_t produced = sizeof out - stream_.avail_out;
            if (produced > 0 && !sink(out, produced))
                return false;
            full = stream_.avail_out == 0;
            if (result == Z_STREAM_END)
                ended_ = true;
            else if (result == Z_BUF_ERROR && produced == 0 && stream_.avail_in > 0)
                return false;
        }
        return true;
    }

    // Whether the body is complete as far as its encoding tells.
    bool Complete() const { return !active_ || ended_; }

private:
    void Stop()
    {
        if (active_)
            inflateEnd(&stream_);
        active_ = false;
        ended_ = false;
    }

    z_stream stream_{};
    bool active_ = false;
    bool ended_ = false;
    bool gzip_ = false;
};

}  // namespace fetch
