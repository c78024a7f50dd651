#pragma once

#include "httpclient.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A stand-in for the platform's HTTP client, for the failures that cannot be caused for real and
// for fuzzing. Its answer is scripted: a status text, an optional Content-Length text, and the
// body as the chunks that the request reports available one after another. With endlessChunk
// set, that chunk repeats after the scripted ones until endlessLimit bytes have been handed out,
// so that a reader that never stops shows up as a fault instead of a hang. It logs its calls and
// the closing of its objects, and pulls a request's body from its source in pieces of pullSize.
class FakeHttpClient : public HttpClient
{
public:
    // The script.
    std::set<std::string> failing; // calls that fail: "split", "openSession", "connect",
                                   // "openRequest", "addHeader", "setSendTimeout",
                                   // "setReceiveTimeout", "send", "status"
    WideString statusText = u"200";
    std::optional<WideString> contentLength;
    std::vector<ByteString> chunks;
    ByteString endlessChunk;
    std::size_t endlessLimit = 0;
    int failingQuery = -1; // index of the availability query that fails; -1 for none
    int failingRead = -1;  // index of the read that fails; -1 for none
    std::size_t pullSize = 64 * 1024;
    std::uint64_t maximumBody = UINT64_MAX;

    // What happened.
    std::string calls;
    WideString headerLine; // the last one added
    ByteString sentBody;
    bool bodyComplete = false;
    std::size_t bytesDelivered = 0;
    ByteString delivered;
    bool readPastEndlessLimit = false;
    int openObjects = 0;

    // Starts the answer again from its first chunk.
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
        const std::size_t separator = url.find(u"://");
        if (!record("split") || separator == WideString::npos || separator == 0)
            return false;
        const std::size_t pathStart = std::min(url.find(u'/', separator + 3), url.size());
        parts.scheme = url.substr(0, separator);
        parts.host = url.substr(separator + 3, pathStart - separator - 3);
        parts.path = url.substr(pathStart);
        parts.port = parts.scheme == u"https" ? 443 : 80;
        return !parts.host.empty();
    }

    std::unique_ptr<HttpSession> openSession(const WideString &) override
    {
        if (!record("openSession"))
            return nullptr;
        return std::make_unique<Session>(*this);
    }

    // A request of its own, for the response reader.
    std::unique_ptr<HttpRequest> openRequest()
    {
        rewind();
        return std::make_unique<Request>(*this);
    }

private:
    struct Object {
        Object(FakeHttpClient &client, const char *name) : client(client), name(name)
        {
            ++client.openObjects;
        }
        ~Object()
        {
            --client.openObjects;
            client.calls += std::string(" close:") + name;
        }
        FakeHttpClient &client;
        const char *name;
    };

    struct Request final : HttpRequest, Object {
        explicit Request(FakeHttpClient &client) : Object(client, "request") {}

        bool addHeader(const WideString &line) override
        {
            client.headerLine = line;
            return client.record("addHeader");
        }
        bool setSendTimeout(std::uint32_t) override { return client.record("setSendTimeout"); }
        bool setReceiveTimeout(std::uint32_t) override
        {
            return client.record("setReceiveTimeout");
        }
        std::uint64_t maximumBodySize() const override { return client.maximumBody; }
        bool send(BodySource &body, const UploadProgress &progress, UploadFailure &failure) override
        {
            client.sentBody.clear();
            client.bodyComplete = false;
            std::vector<char> piece(std::max<std::size_t>(client.pullSize, 1));
            for (;;) {
                if (progress && !progress(client.sentBody.size(), body.size())) {
                    failure = UploadFailure{FailureReason::Cancelled, 0, "cancelled"};
                    return false;
                }
                std::size_t count = 0;
                if (!body.read(piece.data(), piece.size(), count)) {
                    failure = body.failure();
                    return false;
                }
                if (count == 0)
                    break;
                client.sentBody.append(piece.data(), count);
            }
            client.bodyComplete = client.sentBody.size() == body.size();
            if (!client.record("send")) {
                failure = UploadFailure{FailureReason::ConnectionLost, 0, "scripted"};
                return false;
            }
            return true;
        }
        bool queryStatusCode(WideString &text) override
        {
            if (!client.record("status") || client.statusText.size() > 3)
                return false;
            text = client.statusText;
            return true;
        }
        bool queryContentLength(WideString &text) override
        {
            if (!client.contentLength || client.contentLength->size() > 31)
                return false;
            text = *client.contentLength;
            return true;
        }
        bool queryDataAvailable(std::uint32_t &available) override
        {
            if (client.queries++ == client.failingQuery)
                return false;
            available = static_cast<std::uint32_t>(client.current().size() - client.chunkOffset);
            return true;
        }
        bool readData(char *buffer, std::uint32_t size, std::uint32_t &bytesRead) override
        {
            if (client.reads++ == client.failingRead)
                return false;
            const ByteString &chunk = client.current();
            bytesRead = static_cast<std::uint32_t>(
                std::min<std::size_t>(size, chunk.size() - client.chunkOffset));
            if (bytesRead > 0)
                std::memcpy(buffer, chunk.data() + client.chunkOffset, bytesRead);
            client.delivered.append(chunk, client.chunkOffset, bytesRead);
            client.chunkOffset += bytesRead;
            client.bytesDelivered += bytesRead;
            if (client.chunkOffset == chunk.size()) {
                ++client.chunkIndex;
                client.chunkOffset = 0;
            }
            return true;
        }
        UploadFailure failure() const override
        {
            return UploadFailure{FailureReason::ConnectionLost, 0, "scripted"};
        }
    };

    struct Connection final : HttpConnection, Object {
        explicit Connection(FakeHttpClient &client) : Object(client, "connection") {}
        std::unique_ptr<HttpRequest> openRequest(const WideString &verb, const WideString &,
                                                 bool) override
        {
            if (verb != u"POST" || !client.record("openRequest"))
                return nullptr;
            return client.openRequest();
        }
    };

    struct Session final : HttpSession, Object {
        explicit Session(FakeHttpClient &client) : Object(client, "session") {}
        std::unique_ptr<HttpConnection> connect(const WideString &, std::uint16_t) override
        {
            if (!client.record("connect"))
                return nullptr;
            return std::make_unique<Connection>(client);
        }
    };

    bool record(const std::string &call)
    {
        calls += (calls.empty() ? "" : " ") + call;
        return failing.count(call) == 0;
    }

    const ByteString &current()
    {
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

    std::size_t chunkIndex = 0;
    std::size_t chunkOffset = 0;
    int queries = 0;
    int reads = 0;
};
