#pragma once

struct UtcDate {
    int year = 0;
    int month = 0; // 1 to 12
    int day = 0;   // 1 to 31
};

// Today's date in UTC from the system clock.
UtcDate currentUtcDate();
