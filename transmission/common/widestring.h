#pragma once

#include <map>
#include <string>

// UTF-16 code units on every platform; equality and ordering by code unit value.
using WideString = std::u16string;

// Bytes with an explicit length; every value, zero included, may occur.
using ByteString = std::string;

// Iteration order (by the keys' code units) is the order of the form fields on the wire.
using ParameterMap = std::map<WideString, WideString>;
