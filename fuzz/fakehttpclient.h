/*
 * Stands in for the network beneath code that drives an HttpClient, so a test chooses the answer
 * and can then inspect what was taken. The public fields form two groups: the script, set
 * beforehand, and the record, filled in by the calls. queryDataAvailable and readData share one
 * cursor into the chunks, and of the two just readData moves it. Opening calls raise openHandles
 * and closeHandle lowers it, so a balanced exchange ends where it began. Before the same object
 * serves another exchange, rewind() has to run.
 */
#pragma once

#include "httpclient.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// An HttpClient whose server answer is scripted: a status text, an optional Content-Length text,
// and the body as the chunks that the client reports available one after another. With
// `endlessChunk` set, that chunk repeats after the scripted ones until `endlessLimit` bytes have
// been handed out, so a reader that never stops shows up as a fault instead of a hang.
class FakeHttpClient : public HttpClient
{
public:
    WideString statusText = u"200";
    bool hasContentLength = false;
    WideString contentLengthText;
    std::vector<ByteString> chunks;
    ByteString endlessChunk;
    std::size_t endlessLimit = 0;
    // Index of the availability query, or of the read, that fails; -1 for none.
    int failingQuery = -1;
    int failingRead = -1;

    // Scripted and endless bytes both count here, and current() compares the sum with
    // endlessLimit, so the scripted chunks use up part of that limit.
    std::size_t bytesDelivered = 0;
    ByteString delivered;
    bool readPastEndlessLimit = false;
    int openHandles = 0;
    ByteString sentBody;

    // The script, sentBody, openHandles and handlesMade keep their values, so a handle left open
    // in an earlier exchange still shows.
    void rewind()
    {
        bytesDelivered = 0;
        delivered.clear();
        readPastEndlessLimit = false;
        chunkIndex = 0;
        chunkOffset = 0;
        queries = 0;
        reads = 0;
    }

    bool splitUrl(const WideString &url, UrlParts &parts) override
    {
        // Searching backwards from index 0 can match at the start alone, which makes this a prefix
        // test. An accepted URL yields the same fixed parts whatever its host or path.
        if (url.rfind(u"http://", 0) != 0)
            return false;
        parts.scheme = u"http";
        parts.host = u"collector.test";
        parts.path = u"/upload.php";
        parts.port = 80;
        return true;
    }
    Handle openInternet(const WideString &) override { return open(); }
    Handle connect(Handle, const WideString &, std::uint16_t) override { return open(); }
    Handle openRequest(Handle, const WideString &, const WideString &, bool) override
    {
        return open();
    }
    bool addRequestHeader(Handle, const WideString &) override { return true; }
    bool setSendTimeout(Handle, std::uint32_t) override { return true; }
    bool setReceiveTimeout(Handle, std::uint32_t) override { return true; }
    bool sendRequest(Handle, const ByteString &body) override
    {
        sentBody = body;
        return true;
    }
    bool queryStatusCode(Handle, WideString &text) override
    {
        if (statusText.size() > 3)
            return false;
        text = statusText;
        return true;
    }
    bool queryContentLength(Handle, WideString &text) override
    {
        // A text of 32 units or more fails just like an absent header. Shorter text passes
        // unchecked, digits or not.
        if (!hasContentLength || contentLengthText.size() > 31)
            return false;
        text = contentLengthText;
        return true;
    }
    bool queryDataAvailable(Handle, std::uint32_t &available) override
    {
        // The counter moves on a failing call too: with failingQuery 1 the second query fails and
        // the third succeeds.
        if (queries++ == failingQuery)
            return false;
        available = static_cast<std::uint32_t>(current().size() - chunkOffset);
        return true;
    }
    bool readData(Handle, char *buffer, std::uint32_t size, std::uint32_t &bytesRead) override
    {
        if (reads++ == failingRead)
            return false;
        const ByteString &chunk = current();
        bytesRead =
            static_cast<std::uint32_t>(std::min<std::size_t>(size, chunk.size() - chunkOffset));
        if (bytesRead > 0)
            std::memcpy(buffer, chunk.data() + chunkOffset, bytesRead);
        delivered.append(chunk, chunkOffset, bytesRead);
        chunkOffset += bytesRead;
        bytesDelivered += bytesRead;
        // A chunk of 10 bytes read with size 4 gives 4, 4 and 2, and the third read moves on. An
        // empty chunk is left behind by a read of zero bytes.
        if (chunkOffset == chunk.size()) {
            ++chunkIndex;
            chunkOffset = 0;
        }
        return true;
    }
    void closeHandle(Handle) override { --openHandles; }
    bool addTrustAnchor(const ByteString &) override { return true; }

private:
    Handle open()
    {
        ++openHandles;
        // Counting before the cast makes the first handle 1, so it is not null. The value is just
        // a number and must not be dereferenced.
        return reinterpret_cast<Handle>(++handlesMade);
    }

    const ByteString &current()
    {
        // Static because a reference to it is returned; a plain local would be gone by the time
        // the caller looks.
        static const ByteString end;
        if (chunkIndex < chunks.size())
            return chunks[chunkIndex];
        if (endlessChunk.empty())
            return end;
        if (bytesDelivered >= endlessLimit) {
            readPastEndlessLimit = true;
            return end;
        }
        return endlessChunk;
    }

    std::uintptr_t handlesMade = 0;
    std::size_t chunkIndex = 0;
    std::size_t chunkOffset = 0;
    int queries = 0;
    int reads = 0;
};
