#pragma once

// Fills the parentheses of the user agent: "Windows", "Linux".
const char16_t *platformName();
