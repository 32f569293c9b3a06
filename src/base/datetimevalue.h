#pragma once

#include <QDate>
#include <QDateTime>

// Date-time values as the configuration file, the alarms and the weighings table keep them: a
// count of days since 30 December 1899 00:00:00, the time of day as the fraction. For a value
// below zero the whole days count toward the past and the fraction, taken without its sign, is
// still the time of day (-1.25 is 29 December 1899 06:00).

// The zero date-time, 30 December 1899 00:00:00.
inline constexpr double ZeroDateTime = 0.0;

// Milliseconds in a day: a time of day as a fraction of the value is its milliseconds over these.
inline constexpr qint64 MSecsPerDay = 24LL * 60 * 60 * 1000;

// The date of the zero date-time.
QDate zeroDate();

// Value of a local date and time, to the millisecond; an invalid input gives ZeroDateTime.
double toDateTimeValue(const QDateTime& dateTime);

// Local date and time of a value, rounded to the millisecond. A value that is not finite or lies
// outside the years 1 to 9999 gives an invalid QDateTime.
QDateTime fromDateTimeValue(double value);

// The value's date and time as they read, to the millisecond, in UTC: a zone without daylight
// saving, so that a time of day the local clock skips (02:30 on the day summer time begins) is
// still a valid moment, and minutes count as the clock's face shows them. Invalid as above.
QDateTime plainDateTime(double value);

// Value of the date and time that `dateTime` reads in its own zone, without a conversion to the
// local zone; an invalid input gives ZeroDateTime.
double plainValue(const QDateTime& dateTime);

// Value of a date at 00:00:00; an invalid date gives ZeroDateTime.
double dateValue(QDate date);

// The value with its whole days kept and its time of day replaced by that of timeOfDay, as the
// buttons setup dialog's time picker changes an alarm.
double withTimeOfDay(double value, double timeOfDay);
