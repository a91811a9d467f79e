// The window's state, and the names the window has always used for its parts,
// each a reference bound here: bound to a static object they are set before any
// code runs, which tables of other files that take their addresses rely on.
#include "window_state.h"

#include <new>
#include <utility>

#include "com232.h"
#include "gui.h"

WindowState windowState;

LinkTarget WindowStartTarget(void) {
  LinkTarget target;
  target.serial = true;
  target.comPort = 1;
  return target;
}

// The link's part (com232.h).
char (&szStatus)[LINK_TEXT_SIZE] = windowState.link.session.status;
char (&szVersion)[LINK_TEXT_SIZE] = windowState.link.session.version;
double &TIMEOUT = windowState.link.session.replyTimeout;
int &TCP_TIMEOUT = windowState.link.session.tcpTimeoutMs;
unsigned char (&szWriteBuf)[LINK_BUFFER_SIZE] = windowState.link.session.writeBuf;
unsigned char (&szReadBuf)[LINK_BUFFER_SIZE] = windowState.link.session.readBuf;
unsigned short (&paraBuf)[LINK_PARAMETER_WORDS] = windowState.link.session.paraBuf;
unsigned char &orderN = windowState.link.session.order;
unsigned short &headArg = windowState.link.session.argument;
unsigned short &rxLen = windowState.link.session.length;
unsigned char &dataCRC = windowState.link.session.payloadCrc;
int &dataSizeRec = windowState.link.session.received;

// The sensor operations' part (gui.h).
int &pPA = windowState.panelMain;
int &pGen = windowState.panelGen;
int &pPara0 = windowState.panelPara0;
int &pPara1 = windowState.panelPara1;
int &pPara2 = windowState.panelPara2;
int &pConn = windowState.panelConn;
ParameterSet &pset = windowState.parameters;
int &target = windowState.transferTarget;
int &stop_flag = windowState.stopFlag;
int &send_flag = windowState.sendFlag;
LiveRecord &raws = windowState.lastFrame;
double (&arrayNORM)[HISTORY_SAMPLES * HISTORY_TRACES] = windowState.rollScreen;
unsigned short (&data0)[CURVE_WORDS] = windowState.curves[0];
unsigned short (&data1)[CURVE_WORDS] = windowState.curves[1];
unsigned short (&data2)[CURVE_WORDS] = windowState.curves[2];
double (&xArray)[CURVE_POINTS] = windowState.curveX;
char (&para_pathname)[WINDOW_PATH_SIZE] = windowState.parameterPath;
char (&proj_dir)[WINDOW_PATH_SIZE] = windowState.projectDir;
unsigned short &HWTYPE = windowState.hardwareType;

// The shell's part (T-VEN-KLD-7Q-VurudA200.h).
char (&szSoftVersion)[72] = windowState.softVersion;
char (&szSoftName)[72] = windowState.softName;
char (&dir_name)[WINDOW_PATH_SIZE] = windowState.programDir;
char (&appini_pathname)[WINDOW_PATH_SIZE] = windowState.settingsPath;

void ResetWindowState(void) {
  // The link's part in place: a fresh session, closing what the old one had open,
  // and the start-up connection settings. The sink and the observers stay with
  // the window.
  WindowLinkState &link = windowState.link;
  const LinkSession &old = link.session;
  const StatusSink sink = old.statusSink;
  const StatusObserver statusObserver = old.statusObserver;
  void *const statusContext = old.statusObserverContext;
  const ExchangeObserver exchangeObserver = old.exchangeObserver;
  void *const exchangeContext = old.exchangeObserverContext;
  link.session.~LinkSession();
  new (&link.session) LinkSession();
  link.session.statusSink = sink;
  SetStatusObserver(link.session, statusObserver, statusContext);
  SetExchangeObserver(link.session, exchangeObserver, exchangeContext);
  link.target = WindowStartTarget();
  link.ports = SessionPortNames();

  WindowValues fresh;
  // The panels are loaded before the reset and stay loaded.
  fresh.panelMain = windowState.panelMain;
  fresh.panelGen = windowState.panelGen;
  fresh.panelPara0 = windowState.panelPara0;
  fresh.panelPara1 = windowState.panelPara1;
  fresh.panelPara2 = windowState.panelPara2;
  fresh.panelConn = windowState.panelConn;
  // Work on the stack or in the event queue ends by itself: a transfer, a guarded
  // command, a poll already posted.
  fresh.transferDepth = windowState.transferDepth;
  fresh.runningCommands = windowState.runningCommands;
  fresh.pollScheduled = windowState.pollScheduled;
  // An open recording keeps its file until it is stopped; a replay that plays keeps
  // its place and pace.
  fresh.recording = std::move(windowState.recording);
  if (windowState.replay.active) fresh.replay = std::move(windowState.replay);
  // What the shell handed the operator tools at start-up.
  fresh.toolsSoftName = windowState.toolsSoftName;
  fresh.toolsSoftVersion = windowState.toolsSoftVersion;
  fresh.toolsQuit = windowState.toolsQuit;
  // The strip chart keeps its history capacity; it is not set again.
  fresh.rollHistory.panel = windowState.rollHistory.panel;

  static_cast<WindowValues &>(windowState) = std::move(fresh);
  windowState.parameters = DefaultParameterSet();
  for (int i = 0; i < CURVE_POINTS; ++i) xArray[i] = 2.0 * i;
}
