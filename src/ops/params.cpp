// The parameter set: defaults, repair rule, link layout, and its mapping to the
// controls of the parameter panels.
#include <initializer_list>

#include "com232.h"
#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "userint.h"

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

struct ControlBinding {
  const int *panel;  // handle variable, read when the mapping runs
  int control;
  unsigned short ParameterSet::*field;
};

// The order in which the controls are read and written.
const ControlBinding kControls[] = {
    {&pGen, GEN_DROPPOLARITY, &ParameterSet::polarity},
    {&pGen, GEN_HOLDTIME, &ParameterSet::holdTime},
    {&pGen, GEN_DROPAVERAGE, &ParameterSet::average},
    {&pGen, GEN_SCANFREQUENCY, &ParameterSet::scanFrequency},
    {&pGen, GEN_DIACHECK, &ParameterSet::diaCheck},
    {&pPara0, PARA0_SLIDEPOWERCH0, &ParameterSet::power0},
    {&pPara0, PARA0_TRIGGTHD, &ParameterSet::triggThd0},
    {&pPara0, PARA0_RAWHIGH, &ParameterSet::raw0High},
    {&pPara0, PARA0_RAWLOW, &ParameterSet::raw0Low},
    {&pPara1, PARA1_SLIDEPOWERCH1, &ParameterSet::power1},
    {&pPara1, PARA1_TRIGGTHD, &ParameterSet::triggThd1},
    {&pPara1, PARA1_RAWHIGH, &ParameterSet::raw1High},
    {&pPara1, PARA1_RAWLOW, &ParameterSet::raw1Low},
    {&pPara2, PARA2_SLIDEPOWERCH2, &ParameterSet::power2},
    {&pPara2, PARA2_TRIGGTHD, &ParameterSet::triggThd2},
    {&pPara2, PARA2_RAWHIGH, &ParameterSet::raw2High},
    {&pPara2, PARA2_RAWLOW, &ParameterSet::raw2Low},
    {&pConn, CONN_DROPBAUDRATE, &ParameterSet::baudrate},
};

void ReplaceAbove(unsigned short &value, unsigned short limit, unsigned short replacement) {
  if (value > limit) value = replacement;
}

void RaiseBelow(unsigned short &value, unsigned short lowest) {
  if (value < lowest) value = lowest;
}

}  // namespace

void SetParameterDefaults(void) {
  pset = ParameterSet{};
  pset.power0 = pset.power1 = pset.power2 = 500;
  pset.scanFrequency = 1000;
  pset.raw0Low = pset.raw1Low = pset.raw2Low = 400;
  pset.raw0High = pset.raw1High = pset.raw2High = 800;
  pset.triggThd0 = pset.triggThd1 = pset.triggThd2 = 40;
  pset.polarity = 0;
  pset.holdTime = 0;
  pset.average = 1;
  pset.diaCheck = 0;
  pset.baudrate = 1;
}

void RepairParameterSet(ParameterSet *set) {
  for (unsigned short *power : {&set->power0, &set->power1, &set->power2})
    ReplaceAbove(*power, 1000, 500);
  for (unsigned short *thd : {&set->triggThd0, &set->triggThd1, &set->triggThd2}) {
    ReplaceAbove(*thd, 250, 250);
    RaiseBelow(*thd, 1);
  }
  ReplaceAbove(set->holdTime, 2000, 100);
  RaiseBelow(set->holdTime, 2);
  RaiseBelow(set->scanFrequency, 1);
  ReplaceAbove(set->scanFrequency, 60, 60);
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
  ReplaceAbove(set->baudrate, 4, 1);
}

void ParameterSetFromBytes(ParameterSet *set, const unsigned char *bytes) {
  for (int i = 0; i < PSET_WORDS; ++i) set->*kLinkOrder[i] = WordAt(bytes, i);
}

void ParameterSetToWords(const ParameterSet *set, unsigned short *words) {
  for (int i = 0; i < PSET_WORDS; ++i) words[i] = set->*kLinkOrder[i];
}

void GetPanelValues(void) {
  for (const ControlBinding &c : kControls) {
    unsigned short value = 0;
    // A control that cannot be read leaves its field as it was.
    if (GetCtrlVal(*c.panel, c.control, &value) >= 0) pset.*c.field = value;
  }
}

void SetPanelValues(void) {
  RepairParameterSet(&pset);
  for (const ControlBinding &c : kControls)
    SetCtrlVal(*c.panel, c.control, static_cast<unsigned>(pset.*c.field));
}

void DimmButtons(unsigned short dim) {
  int dimmed = dim > 1 ? 1 : dim;
  for (int button : {PANEL_BTNSEND, PANEL_BTNGET, PANEL_BTNDATA, PANEL_BTNRUN})
    SetCtrlAttribute(pPA, button, ATTR_DIMMED, dimmed);
}
