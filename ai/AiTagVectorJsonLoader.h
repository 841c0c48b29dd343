#pragma once

#include "ai/AiTagVectorAsset.h"

// Parses the JSON form of the tag-vector file; loadBytes hands it every byte
// string that does not begin with the binary magic. error may be null.
AiTagVectorAsset loadJsonVectorAsset(const QByteArray &bytes, QString *error);
