#pragma once
// What the program knows of the KXM720, each fact once, as the instrument
// shows it on the line. The virtual instrument (sim/) keeps its own copy,
// written from the instrument's side, so that a fact changed here is caught
// by the tests rather than followed by them.

#include <array>

#include "platform/serial.h"

// The text an instrument sends every 300 ms after it is switched on: it
// begins with one of O, A, D or P (a PatternMatch pattern).
inline constexpr const char *kPowerOnPattern = "^[OADP]{1}";

// The rate the instrument speaks at power-on and for the first "#"; every
// port opens at it.
inline constexpr int kStartRate = kSerialOpenRate;

// A transfer rate the instrument offers and the command that switches to it.
struct OfferedRate {
    int rate;
    const char *text;     // the rate as the user writes it
    const char *command;  // the rate-switch command
};
// The rates offered, lowest first; the start rate needs no switch ("BAUDA").
inline constexpr std::array<OfferedRate, 4> kOfferedRates{{
    {kStartRate, "19200", "BAUDA"},
    {38400, "38400", "BAUDB"},
    {57600, "57600", "BAUDC"},
    {115200, "115200", "BAUDD"},
}};

// The highest transfer rate the program asks for unless told otherwise: the
// highest offered.
inline constexpr int kDefaultRate = kOfferedRates.back().rate;

// The port names searched at power-on, in order: com1..com9.
inline constexpr std::array<const char *, 9> kComPortNames{
    "com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9"};

// Bytes with less quiet than this between them are one text. A line delivers a
// text in pieces: a UART a few bytes at a time, a USB adapter after its latency
// timer (16 ms on common adapters); the instrument repeats its text only every
// few hundred milliseconds.
inline constexpr int kTextGapMs = 20;
