/*
 * Builds form bodies one after another, each under a boundary that its content does not hold. The
 * factory keeps its place between calls to open: which boundaries were used up, and whether a body
 * was opened before. A null dump selects the plain form.
 */
#include "formbodyfactory.h"

#include "textconversion.h"

#include <optional>
#include <utility>

std::vector<WideString> FormBody::headerLines() const
{
    std::vector<WideString> lines = {contentTypeHeaderLine(used)};
    if (gzip)
        lines.push_back(u"Content-Encoding: gzip");
    return lines;
}

FormBodyFactory::FormBodyFactory(ParameterMap parameters, WideString filePath,
                                 WideString filePartName,
                                 std::shared_ptr<const CompressedDump> compressed)
    : fields(std::move(parameters)), path(std::move(filePath)), partName(std::move(filePartName)),
      dump(std::move(compressed))
{
}

Expected<FormBody> FormBodyFactory::open()
{
    // A body after the first is opened because the file held the boundary of the one before.
    const bool scanFile = std::exchange(opened, true);
    FormBody body;
    const auto next = [&]() -> std::optional<WideString> {
        if (!dump)
            return draws.next();
        // nextDrawn carries over between calls, so a boundary given up earlier is not tried again;
        // once the dump's list is used up there is no other source.
        if (nextDrawn == dump->boundaries.size())
            return std::nullopt;
        return fromUtf8(dump->boundaries[nextDrawn++]);
    };
    const auto holds = [&](const WideString &boundary) -> Expected<bool> {
        if (dump) {
            // Each candidate replaces the source in body, so the one left at the end belongs to
            // the last boundary tried, which must be the accepted one for used to match.
            body.gzip = std::make_unique<GzipFormBodySource>();
            if (!body.gzip->open(dump, fields, partName, boundary))
                return body.gzip->failure();
            return body.gzip->holdsBoundary();
        }
        body.plain = std::make_unique<FormBodySource>();
        if (!body.plain->open(fields, path, partName, boundary))
            return body.plain->failure();
        return body.plain->partsHoldBoundary() || (scanFile && body.plain->fileHoldsBoundary());
    };
    const Expected<WideString> boundary = firstFreeBoundary(next, holds);
    if (!boundary)
        return boundary.failure();
    body.used = *boundary;
    return body;
}
