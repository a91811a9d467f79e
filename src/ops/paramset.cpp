// The parameter set: start-up values, repair rule and layout on the link.
#include "paramset.h"

#include <initializer_list>

namespace {

// Field order on the link (word i travels at payload bytes 2i, 2i + 1).
constexpr unsigned short ParameterSet::*kLinkOrder[PSET_WORDS] = {
    &ParameterSet::power0,        &ParameterSet::power1,    &ParameterSet::power2,
    &ParameterSet::scanFrequency, &ParameterSet::raw0Low,   &ParameterSet::raw0High,
    &ParameterSet::raw1Low,       &ParameterSet::raw1High,  &ParameterSet::raw2Low,
    &ParameterSet::raw2High,      &ParameterSet::triggThd0, &ParameterSet::triggThd1,
    &ParameterSet::triggThd2,     &ParameterSet::polarity,  &ParameterSet::holdTime,
    &ParameterSet::average,       &ParameterSet::diaCheck,  &ParameterSet::baudrate,
    &ParameterSet::reserved};

// The limit itself is kept. The replacement is separate from it, so a caller can either clamp to
// the limit or fall back to another value.
void ReplaceAbove(unsigned short &value, unsigned short limit, unsigned short replacement) {
  if (value > limit) value = replacement;
}

void RaiseBelow(unsigned short &value, unsigned short lowest) {
  if (value < lowest) value = lowest;
}

}  // namespace

ParameterSet DefaultParameterSet(void) {
  // The empty braces zero every word, which is what sets reserved, as no line below assigns it.
  ParameterSet set{};
  set.power0 = set.power1 = set.power2 = 500;
  set.scanFrequency = 1000;
  set.raw0Low = set.raw1Low = set.raw2Low = 400;
  set.raw0High = set.raw1High = set.raw2High = 800;
  set.triggThd0 = set.triggThd1 = set.triggThd2 = 40;
  set.polarity = 0;
  set.holdTime = 0;
  set.average = 1;
  set.diaCheck = 0;
  set.baudrate = 1;
  return set;
}

void RepairParameterSet(ParameterSet *set) {
  // Not a clamp: 1000 stays, but 1001 falls back to 500. Zero passes, since power has no lower
  // bound.
  for (unsigned short *power : {&set->power0, &set->power1, &set->power2})
    ReplaceAbove(*power, 1000, 500);
  for (unsigned short *thd : {&set->triggThd0, &set->triggThd1, &set->triggThd2}) {
    ReplaceAbove(*thd, 250, 250);
    RaiseBelow(*thd, 1);
  }
  // Too long a hold time falls back to 100 rather than to the limit, so 2001 becomes 100, while 0
  // or 1 is raised to 2.
  ReplaceAbove(set->holdTime, 2000, 100);
  RaiseBelow(set->holdTime, 2);
  RaiseBelow(set->scanFrequency, 1);
  ReplaceAbove(set->scanFrequency, 60, 60);
  // High and low words are limited separately to 1 to 1023, without comparing the two: 0 becomes 1
  // and 5000 becomes 1023.
  for (unsigned short *high : {&set->raw0High, &set->raw1High, &set->raw2High}) {
    ReplaceAbove(*high, 1023, 1023);
    RaiseBelow(*high, 1);
  }
  for (unsigned short *low : {&set->raw0Low, &set->raw1Low, &set->raw2Low}) {
    ReplaceAbove(*low, 1023, 1023);
    RaiseBelow(*low, 1);
  }
  ReplaceAbove(set->polarity, 1, 1);
  ReplaceAbove(set->average, 32, 32);
  ReplaceAbove(set->diaCheck, 1, 1);
  // An index above 4 returns to the start-up value 1 instead of the nearest valid index.
  ReplaceAbove(set->baudrate, 4, 1);
}

void ParameterSetFromBytes(ParameterSet *set, const unsigned char *bytes) {
  // Reads all 38 bytes, low byte first: F4 01 at the start gives power0 = 500.
  for (int i = 0; i < PSET_WORDS; ++i) set->*kLinkOrder[i] = WordAt(bytes, i);
}

void ParameterSetToWords(const ParameterSet *set, unsigned short *words) {
  for (int i = 0; i < PSET_WORDS; ++i) words[i] = set->*kLinkOrder[i];
}
