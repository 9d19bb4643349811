// Birth date entry (with /B): the caller's record keeps the birth date it
// has, or gets one the caller types as MM-DD-YY and the calendar check
// takes.
#pragma once

#include "runtime/dos_string.h"

// Shows the stored date unchecked, or asks for one until a valid date is
// confirmed and writes it back, as typed, in one write-back. Left out,
// with one local line and a note in the run log, for a record that has no
// birth date (the 903-byte QuickBBS one).
void EnterBirthDate();

// True when the first 8 characters of `date` are not a birth date the door
// takes: month 1..12, day 1..31 and within the month (February 29 days in a
// year divisible by four, else 28), and a two-digit year of 19YY from 30 up
// to the year before the system's (years after 1999 let 30..99 pass). Each
// part (characters 1-2, 4-5, 7-8) counts as 0 unless it is digits, leading
// blanks allowed.
bool DateInvalid(const String& date);
