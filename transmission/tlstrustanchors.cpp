/*
 * Gives the program its definition of the anchors, a constant that reads no file or setting.
 */
#include "tlstrustanchors.h"

ByteString tlsTrustAnchors()
{
    return {};
}
