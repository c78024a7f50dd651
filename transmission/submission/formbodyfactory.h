#pragma once

#include "bodysource.h"
#include "compresseddump.h"
#include "expected.h"
#include "formbodysource.h"
#include "formrequest.h"
#include "gzipformbodysource.h"
#include "widestring.h"

#include <cstddef>
#include <memory>
#include <vector>

// One form body opened under its boundary: the form as is, streamed from the file, or gzip-coded
// from the file's part compressed beforehand.
class FormBody
{
public:
    BodySource &source() { return plain ? static_cast<BodySource &>(*plain) : *gzip; }
    const WideString &boundary() const { return used; }
    // The request's own header lines: the Content-Type with the boundary, and for a gzip-coded
    // body its Content-Encoding.
    std::vector<WideString> headerLines() const;
    // True when the body stopped before its end because the file's bytes held the boundary: the
    // request is abandoned, and the form can go out under the next one the factory opens.
    bool boundaryFoundInFile() const { return plain && plain->boundaryFound(); }

private:
    friend class FormBodyFactory;
    std::unique_ptr<FormBodySource> plain;
    std::unique_ptr<GzipFormBodySource> gzip;
    WideString used;
};

// Opens the bodies of one form upload of parameters and the file at filePath as the part
// filePartName: as is without a dump, gzip-coded with the dump compressed from that file. Each
// open draws boundaries in turn until one that neither the fields nor the file hold: the form as
// is draws BoundaryDraws' sequence (the file's bytes are read for it only after a body found its
// boundary in them while it was sent); the gzip body tries the boundaries drawn, in that order,
// before the dump was compressed, which the compression checked the dump's bytes for, so that
// none is read again.
class FormBodyFactory
{
public:
    FormBodyFactory(ParameterMap parameters, WideString filePath, WideString filePartName,
                    std::shared_ptr<const CompressedDump> dump = nullptr);

    const ParameterMap &parameters() const { return fields; }

    // The body under the next boundary that neither the fields nor the file hold, or why there is
    // none: the file cannot be opened, or every boundary drawn is held (NoBoundary).
    Expected<FormBody> open();

private:
    const ParameterMap fields;
    const WideString path;
    const WideString partName;
    const std::shared_ptr<const CompressedDump> dump;
    BoundaryDraws draws;
    std::size_t nextDrawn = 0; // of the dump's boundaries
    bool opened = false;
};
