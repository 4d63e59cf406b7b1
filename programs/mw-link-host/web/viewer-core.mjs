// The viewer page's pure logic: no DOM, no timers, no sockets. The build inlines this file into
// index.html as a classic script (each leading "export " is dropped), and node's test runner
// imports it as a module. Keep it free of imports and of a closing script tag.

export const BUILD = "2026-11-21b";

// ---------------------------------------------------------------------------------------------
// Strings: one table per language, the same keys in both.

export const STRINGS = {
  zh: {
    docTitle: "Myrtlewave · 观看这台电脑",
    statusDotAria: "连接状态",
    targetAria: "画面来源",
    moreAria: "更多",
    dialogDisconnect: "断开连接",
    kbdTitle: "键盘",
    micTitle: "语音输入",
    typingAria: "打字",
    keyRowAria: "按键",
    backspace: "退格",
    arrowLeft: "左",
    arrowUp: "上",
    arrowDown: "下",
    arrowRight: "右",
    selectAll: "全选",
    selectAllTitle: "⌘A 全选",
    copy: "复制",
    copyTitle: "⌘C 复制",
    paste: "粘贴",
    pasteTitle: "⌘V 粘贴",
    undo: "撤销",
    undoTitle: "⌘Z 撤销",
    typingBarAria: "打字状态",
    typingDone: "收起键盘",
    typingEnterAria: "发送回车",
    typingEnterTitle: "回车",
    keyboardReady: "键盘已就绪",
    toastReturnSent: "已发送回车",
    toastKeyboardRefused: "这台浏览器没有让键盘弹出，请再点一次",
    toastNoDictation: "这台浏览器没有开放语音输入",
    dictationDenied: "没有麦克风权限，允许后再点一次",
    dictationNoSpeech: "没有听到声音",
    dictationInterrupted: "语音输入中断了",
    dictationFailed: "语音输入启动失败",
    soundOn: "打开声音",
    soundOff: "关闭声音",
    toastNoSoundYet: "这台电脑还没有在送声音",
    zoomResetAria: "还原画面大小",
    fitBtnAria: "画面适配",
    fitCover: "铺满",
    fitContain: "看全部",
    fitExact: "画面正好铺满。",
    fitContainNote: "看全部会留下黑边。",
    fitCoverSides: "铺满会裁掉两侧。",
    fitCoverTopBottom: "铺满会裁掉上下。",
    fitCoverToast: "铺满：单指拖动画面，双指滚动远端内容",
    stateWaitingTitle: "连上这台电脑",
    reasonEnterCode: "输入电脑上显示的 6 位码。",
    codePlaceholder: "6 位码",
    codeAria: "6 位码",
    goLabel: "连接",
    waitingHint: "码在这台电脑的 Myrtlewave 菜单栏里。",
    stateConnectingTitle: "等待画面",
    stateWatchingTitle: "正在观看",
    stateEndedTitle: "共享已结束",
    stateFailedTitle: "没有连上",
    endedHintDefault: "电脑端重新共享后会出现新的码。",
    actionEnterCode: "输入 6 位码",
    actionReconnect: "重新连接",
    actionRetry: "重试",
    actionReenter: "重新输入",
    actionClose: "关闭",
    toastCodeNeeded: "电脑端重新共享后会出现新的码。",
    failIdentity: "这台电脑的身份和你批准时不同，所以没有回应它的挑战。",
    failKey: "这台浏览器里的密钥无法使用，需要重新批准。",
    failPeer: "和这台电脑的连接没有建立。",
    failRevoked: "这台电脑撤销了这台浏览器的访问。输入电脑上显示的 6 位码可以重新批准。",
    failNotAccepted: "这台电脑没有接受这次连接。",
    failSocket: "和这台电脑的连接断了。",
    failNoSuchCode: "这台电脑没有这个码，或者共享已经停了。",
    failRoomFull: "这台电脑的观众已经满了。",
    failUnknownBrowser: "这台电脑不记得这个浏览器。输入电脑上显示的 6 位码可以进来。",
    failUnknown: "没有连上这台电脑。",
    endedByHost: "对方结束了共享。",
    endedByYou: "你断开了连接。",
    connectingRemembered: "等这台电脑认出这台浏览器。",
    connectingCode: "这台电脑收到请求后就会出画面。",
    badCode: "码是 6 位数字。",
    hintRemembered: "这台浏览器已被记住，点重新连接就能回去。",
    hintNewCode: "要用电脑上显示的 6 位码重新连接。",
    toastViewOnly: "你可以看，但不能操作。",
    toastViewOnlySwitch: "只允许观看，不能切换",
    toastNotPicture: "这里不是画面（黑边）",
    toastBackToOne: "回到 1×",
    actionCancel: "取消",
    roleControl: "可操作",
    roleViewer: "只允许观看",
    roleRelay: "正在尝试中继…",
    roleNotConnected: "未连接",
    roleConnecting: "正在连接…",
    roleDisconnected: "已断开",
    viewers: (n) => `${n} 人在看`,
    muted: "静音",
    slowNetwork: "网络较慢",
    rtt: (ms) => `${ms} ms`,
    targetDesktop: "整个屏幕",
    targetCurrent: "当前应用",
    targetAppFallback: "某个应用",
    sheetAppsTitle: "某个应用（会切到前台并固定）",
    sheetNoApps: "这台电脑没有可切换的应用。",
    badgeFront: "前台",
    menuPicture: "画面",
    menuQualityHud: (label) => `画质 ${label}（整个房间）`,
    menuQualityNote: "影响所有人 · 在这台电脑上切换",
    clear: "清晰",
    auto: "自动",
    smooth: "流畅",
    menuSendReturn: "发送回车",
    menuCode: "6 位码",
    menuCodeCopy: "复制",
    menuDisconnect: "断开",
    menuDisconnectNewCode: "断开（要用新码重连）",
    menuRememberedValue: "已记住",
    confirmTitle: "断开这台电脑？",
    confirmNoteRemembered: "这台浏览器已被记住，再连不用输码。",
    confirmNoteNotRemembered: "断开后要重新输入电脑上显示的 6 位码。",
    toastNotConnected: "还没连上电脑",
    toastNotAllowed: "电脑没有允许这个操作",
    toastNoCodeRemembered: "这次没有码：这台浏览器已被记住",
    toastCodeCopied: (code) => `已复制 6 位码 ${code}`,
    toastCode: (code) => `码 ${code}`,
    menuForget: "忘记这台浏览器",
    rememberedToast: (label) =>
      "这台浏览器已被记住，下次不用输码" + (label ? `（${label}）` : ""),
    toastNothingRemembered: "这台浏览器本来就没有被记住",
    toastForgotten: "已忘记这台浏览器，下次要用 6 位码",
    toastForgetFailed: "没能删除，请稍后再试",
  },
  en: {
    docTitle: "Myrtlewave · Watch this computer",
    statusDotAria: "Connection status",
    targetAria: "Picture source",
    moreAria: "More",
    dialogDisconnect: "Disconnect",
    kbdTitle: "Keyboard",
    micTitle: "Dictation",
    typingAria: "Typing",
    keyRowAria: "Keys",
    backspace: "Backspace",
    arrowLeft: "Left",
    arrowUp: "Up",
    arrowDown: "Down",
    arrowRight: "Right",
    selectAll: "Select all",
    selectAllTitle: "⌘A Select all",
    copy: "Copy",
    copyTitle: "⌘C Copy",
    paste: "Paste",
    pasteTitle: "⌘V Paste",
    undo: "Undo",
    undoTitle: "⌘Z Undo",
    typingBarAria: "Typing status",
    typingDone: "Hide keyboard",
    typingEnterAria: "Send Return",
    typingEnterTitle: "Return",
    keyboardReady: "Keyboard ready",
    toastReturnSent: "Return sent",
    toastKeyboardRefused: "This browser did not raise the keyboard — tap again",
    toastNoDictation: "This browser does not offer dictation",
    dictationDenied: "No microphone permission — allow it, then tap again",
    dictationNoSpeech: "Nothing was heard",
    dictationInterrupted: "Dictation stopped",
    dictationFailed: "Dictation could not start",
    soundOn: "Turn sound on",
    soundOff: "Turn sound off",
    toastNoSoundYet: "This computer is not sending sound",
    zoomResetAria: "Reset picture size",
    fitBtnAria: "Picture fit",
    fitCover: "Fill",
    fitContain: "Fit",
    fitExact: "The picture fits exactly.",
    fitContainNote: "Fitting leaves black bars.",
    fitCoverSides: "Filling crops the sides.",
    fitCoverTopBottom: "Filling crops the top and bottom.",
    fitCoverToast: "Fill: one finger moves the picture, two fingers scroll the computer.",
    stateWaitingTitle: "Connect to this computer",
    reasonEnterCode: "Enter the 6-digit code shown on the computer.",
    codePlaceholder: "6-digit code",
    codeAria: "6-digit code",
    goLabel: "Connect",
    waitingHint: "The code is in the Myrtlewave menu bar on the computer.",
    stateConnectingTitle: "Waiting for the picture",
    stateWatchingTitle: "Watching",
    stateEndedTitle: "Sharing ended",
    stateFailedTitle: "Not connected",
    endedHintDefault: "A new code appears when the computer shares again.",
    actionEnterCode: "Enter the 6-digit code",
    actionReconnect: "Reconnect",
    actionRetry: "Try again",
    actionReenter: "Enter a new code",
    actionClose: "Close",
    toastCodeNeeded: "A new code appears when the computer shares again.",
    failIdentity: "This computer is not the one you approved, so its challenge was not answered.",
    failKey: "The key stored in this browser cannot be used — approve it again.",
    failPeer: "The connection to this computer was not made.",
    failRevoked:
      "This computer revoked this browser. Enter the 6-digit code shown on the computer to approve it again.",
    failNotAccepted: "This computer did not accept this connection.",
    failSocket: "The connection to this computer dropped.",
    failNoSuchCode: "This computer has no such code, or the share has stopped.",
    failRoomFull: "This computer already has as many viewers as it allows.",
    failUnknownBrowser:
      "This computer does not remember this browser. Enter the 6-digit code shown on the computer to get in.",
    failUnknown: "Could not connect to this computer.",
    endedByHost: "The computer ended the share.",
    endedByYou: "You disconnected.",
    connectingRemembered: "Waiting for this computer to recognise this browser.",
    connectingCode: "The picture appears once this computer accepts.",
    badCode: "A code is 6 digits.",
    hintRemembered: "This browser is remembered — reconnect and you are back.",
    hintNewCode: "Reconnecting needs the 6-digit code shown on the computer.",
    toastViewOnly: "You can watch, but not operate.",
    toastViewOnlySwitch: "View only — cannot switch",
    toastNotPicture: "That is outside the picture",
    toastBackToOne: "Back to 1×",
    actionCancel: "Cancel",
    roleControl: "In control",
    roleViewer: "View only",
    roleRelay: "Trying the relay…",
    roleNotConnected: "Not connected",
    roleConnecting: "Connecting…",
    roleDisconnected: "Disconnected",
    viewers: (n) => `${n} ${n === 1 ? "viewer" : "viewers"}`,
    muted: "Muted",
    slowNetwork: "Slow link",
    rtt: (ms) => `${ms} ms`,
    targetDesktop: "Whole screen",
    targetCurrent: "Current app",
    targetAppFallback: "An app",
    sheetAppsTitle: "An app (brought to the front and pinned)",
    sheetNoApps: "This computer has no apps to switch to.",
    badgeFront: "Front",
    menuPicture: "Picture",
    menuQualityHud: (label) => `Picture quality: ${label} (whole room)`,
    menuQualityNote: "Affects everyone · changed on the computer",
    clear: "Clear",
    auto: "Auto",
    smooth: "Smooth",
    menuSendReturn: "Send Return",
    menuCode: "6-digit code",
    menuCodeCopy: "Copy",
    menuDisconnect: "Disconnect",
    menuDisconnectNewCode: "Disconnect (needs a new code)",
    menuRememberedValue: "Remembered",
    confirmTitle: "Disconnect this computer?",
    confirmNoteRemembered: "This browser is remembered — reconnecting needs no code.",
    confirmNoteNotRemembered: "Reconnecting needs the 6-digit code shown on the computer.",
    toastNotConnected: "Not connected yet",
    toastNotAllowed: "The computer did not allow that",
    toastNoCodeRemembered: "No code this time: this browser is remembered",
    toastCodeCopied: (code) => `Copied the 6-digit code ${code}`,
    toastCode: (code) => `Code ${code}`,
    menuForget: "Forget this browser",
    rememberedToast: (label) =>
      "This browser is remembered — no code next time" + (label ? ` (${label})` : ""),
    toastNothingRemembered: "This browser was not remembered anyway",
    toastForgotten: "This browser was forgotten — the 6-digit code is needed next time",
    toastForgetFailed: "Could not delete it — try again later",
  },
};

// "zh" or "en". A `lang` parameter beginning with zh or en wins; otherwise the browser's first
// preference, Chinese when it is a zh tag (zh, zh-CN, ZH-Hant; not zht) or when there is none.
export function pickLanguage(langParam, preferred) {
  const param = typeof langParam === "string" ? langParam.toLowerCase() : "";
  if (param.startsWith("zh")) return "zh";
  if (param.startsWith("en")) return "en";
  const tag = typeof preferred === "string" ? preferred : "";
  if (!tag) return "zh";
  return /^zh(?![a-z0-9])/i.test(tag) ? "zh" : "en";
}

// The lookup `t` for one language. A missing key answers "" and is reported once.
export function makeTranslator(strings, lang, onMiss) {
  const table = strings[lang] || {};
  const misses = [];
  const t = (key, ...args) => {
    const entry = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
    if (entry === undefined) {
      if (!misses.includes(key)) {
        misses.push(key);
        if (onMiss) onMiss(`STRINGS.${lang} has no ${key}`);
      }
      return "";
    }
    return typeof entry === "function" ? String(entry(...args)) : entry;
  };
  t.misses = misses;
  return t;
}

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

export function auditStrings(strings) {
  const keys = [];
  for (const lang of ["zh", "en"]) {
    for (const key of Object.keys(strings[lang] || {})) if (!keys.includes(key)) keys.push(key);
  }
  const missing = [];
  const empty = [];
  const cjkInEnglish = [];
  for (const lang of ["zh", "en"]) {
    const table = strings[lang] || {};
    for (const key of keys) {
      if (!Object.prototype.hasOwnProperty.call(table, key)) {
        missing.push(`${lang}:${key}`);
        continue;
      }
      const entry = table[key];
      const sample = typeof entry === "function" ? String(entry(3)) : String(entry ?? "");
      if (!sample) empty.push(`${lang}:${key}`);
      if (lang === "en" && CJK.test(sample)) cjkInEnglish.push(key);
    }
  }
  return { keys: keys.length, missing, empty, cjkInEnglish };
}

// ---------------------------------------------------------------------------------------------
// Picture layout, zoom and mapping.

export const ZOOM_MAX = 6;
export const FIT_TOLERANCE = 0.06;
export const MAP_EPSILON = 1e-9;
export const ZOOMED = 1.01;
export const ZOOM_SNAP = 1.001;

const positive = (...xs) => xs.every((x) => Number.isFinite(x) && x > 0);

export function drawnRect(width, height, imageWidth, imageHeight, mode) {
  if (!positive(width, height, imageWidth, imageHeight)) return null;
  const cover = mode !== "contain";
  const sx = width / imageWidth;
  const sy = height / imageHeight;
  const scale = cover ? Math.max(sx, sy) : Math.min(sx, sy);
  const w = imageWidth * scale;
  const h = imageHeight * scale;
  return { x: (width - w) / 2, y: cover ? 0 : (height - h) / 2, width: w, height: h };
}

export function containRect(width, height, imageWidth, imageHeight) {
  if (!positive(width, height, imageWidth, imageHeight)) return null;
  const scale = Math.min(width / imageWidth, height / imageHeight);
  const w = imageWidth * scale;
  const h = imageHeight * scale;
  return { x: (width - w) / 2, y: (height - h) / 2, width: w, height: h };
}

// The point (x, y) of a box as a position in the picture's unit square, or null on a bar,
// outside the box, or for any size that is not a positive finite number.
export function normalized(x, y, width, height, imageWidth, imageHeight) {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const rect = containRect(width, height, imageWidth, imageHeight);
  if (!rect) return null;
  const e = MAP_EPSILON;
  if (x < -e || x > width + e || y < -e || y > height + e) return null;
  if (x < rect.x - e || x > rect.x + rect.width + e) return null;
  if (y < rect.y - e || y > rect.y + rect.height + e) return null;
  const u = (x - rect.x) / rect.width;
  const v = (y - rect.y) / rect.height;
  if (!Number.isFinite(u) || !Number.isFinite(v)) return null;
  return { u: Math.min(1, Math.max(0, u)), v: Math.min(1, Math.max(0, v)) };
}

export function pointerMapSelfTest() {
  const failures = [];
  const near = (a, b) => Math.abs(a - b) <= 0.0005;
  const check = (name, point, box, pic, expect) => {
    const got = normalized(point[0], point[1], box[0], box[1], pic[0], pic[1]);
    if (expect === null) {
      if (got !== null) failures.push(`${name}: expected none, got ${JSON.stringify(got)}`);
      return;
    }
    if (got === null) {
      failures.push(`${name}: expected a point, got none`);
      return;
    }
    for (const k of Object.keys(expect)) {
      if (!near(got[k], expect[k])) failures.push(`${name}: ${k} ${got[k]} != ${expect[k]}`);
    }
  };
  const sq = [900, 900];
  const wide = [1600, 900];
  const tall = [900, 1600];
  check("centre", [500, 250], [1000, 500], [1000, 500], { u: 0.5, v: 0.5 });
  check("origin", [0, 0], [1000, 500], [1000, 500], { u: 0 });
  check("far corner", [1000, 500], [1000, 500], [1000, 500], { v: 1 });
  check("top edge", [450, 196.875], sq, wide, { v: 0, u: 0.5 });
  check("bottom edge", [450, 703.125], sq, wide, { v: 1 });
  check("inside", [450, 225], sq, wide, { v: 0.0555556 });
  for (const p of [[450, 20], [450, 880], [450, 196.0]]) check(`bar ${p}`, p, sq, wide, null);
  check("left edge", [0, 196.875], sq, wide, { u: 0 });
  for (const p of [[100, 450], [800, 450]]) check(`side bar ${p}`, p, sq, tall, null);
  check("tall inside", [300, 450], sq, tall, { u: 0.2037037, v: 0.5 });
  check("portrait box", [400, 500], [800, 1000], [1280, 720], { v: 0.5 });
  check("portrait bar", [400, 274.5], [800, 1000], [1280, 720], null);
  check("portrait top", [400, 275], [800, 1000], [1280, 720], { v: 0 });
  check("portrait bottom", [400, 725], [800, 1000], [1280, 720], { v: 1 });
  for (const b of [[0, 0], [0, 500], [500, 0]]) check(`empty box ${b}`, [0, 0], b, wide, null);
  for (const p of [[0, 900], [1600, 0]]) check(`empty picture ${p}`, [10, 10], sq, p, null);
  check("negative box", [10, 10], [-900, 900], wide, null);
  check("negative picture", [10, 10], sq, [-1600, 900], null);
  for (const p of [[NaN, 450], [450, NaN], [Infinity, 450], [450, -Infinity]]) {
    check(`non-finite ${p}`, p, sq, wide, null);
  }
  let accepted = 0;
  let refused = 0;
  const sweeps = [
    [sq, wide],
    [sq, tall],
    [[800, 1000], [1280, 720]],
    [[1280.5, 719.25], [1920, 1200]],
  ];
  for (const [box, pic] of sweeps) {
    let any = false;
    for (let step = 0; step <= 40; step++) {
      const got = normalized((box[0] * step) / 40, (box[1] * step) / 40, box[0], box[1], pic[0], pic[1]);
      if (got === null) {
        refused++;
        continue;
      }
      accepted++;
      any = true;
      if (!(got.u >= 0 && got.u <= 1 && got.v >= 0 && got.v <= 1)) {
        failures.push(`sweep ${box} ${pic}: ${JSON.stringify(got)} outside the unit square`);
      }
    }
    if (!any) failures.push(`sweep ${box} ${pic}: no point accepted`);
  }
  let anyRefused = false;
  for (let step = 0; step <= 40; step++) {
    const got = normalized(450, (900 * step) / 40, 900, 900, 1600, 900);
    if (got === null) {
      refused++;
      anyRefused = true;
    } else {
      accepted++;
    }
  }
  if (!anyRefused) failures.push("vertical sweep: no point refused");
  return { failures, accepted, refused };
}

// The fit sentence's key, or "" when either size is unknown.
export function fitSentenceKey(stageW, stageH, picW, picH, fit) {
  if (!positive(stageW, stageH, picW, picH)) return "";
  const picture = picW / picH;
  const stage = stageW / stageH;
  if (Math.abs(picture - stage) / picture <= FIT_TOLERANCE) return "fitExact";
  if (fit === "contain") return "fitContainNote";
  return picture > stage ? "fitCoverSides" : "fitCoverTopBottom";
}

// A fit switch is offered only when it would change something.
export function fitChipShown(stageW, stageH, picW, picH) {
  if (!positive(stageW, stageH, picW, picH)) return false;
  const picture = picW / picH;
  return Math.abs(picture - stageW / stageH) / picture > FIT_TOLERANCE;
}

export function normalizeFit(mode) {
  return mode === "contain" ? "contain" : "cover";
}

// Pan ranges of the zoom layer. At 1x, an axis on which the picture fits inside the stage has
// no room at all, so that a one-finger drag in contain reaches the computer; a cropped axis
// (cover) or a zoomed picture may slide as the ranges give.
export function panRange(stageW, stageH, zoom, l, t, w, h) {
  const z = Number.isFinite(zoom) ? zoom : 1;
  if (!(w > 0) || !(h > 0)) return { x: [0, 0], y: [0, 0] };
  const axis = (size, start, length) => {
    if (z <= ZOOM_SNAP && length * z <= size + MAP_EPSILON) return [0, 0];
    const a = size - (start + length) * z;
    const b = -start * z;
    return a <= b ? [a, b] : [b, a];
  };
  return { x: axis(stageW, l, w), y: axis(stageH, t, h) };
}

export function pictureCanMove(zoom, range) {
  return zoom > ZOOMED || range.x[0] < range.x[1] || range.y[0] < range.y[1];
}

export const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));

// Repairs and snaps a zoom and pan, then clamps the pan into `rangeOf(zoom)`.
export function settleZoom(zoom, panX, panY, rangeOf) {
  let z = Number.isFinite(zoom) ? zoom : 1;
  let x = Number.isFinite(panX) ? panX : 0;
  let y = Number.isFinite(panY) ? panY : 0;
  if (z <= ZOOM_SNAP) z = 1;
  z = Math.min(z, ZOOM_MAX);
  const range = rangeOf(z);
  x = clamp(x, range.x[0], range.x[1]);
  y = clamp(y, range.y[0], range.y[1]);
  return { zoom: z, panX: x, panY: y };
}

export function zoomTransform(panX, panY, zoom) {
  return `translate(${panX.toFixed(2)}px,${panY.toFixed(2)}px) scale(${zoom.toFixed(4)})`;
}

export function zoomLabel(zoom) {
  return `${zoom.toFixed(1)}×`;
}

// ---------------------------------------------------------------------------------------------
// Gestures.

export const SLOP = 6;
export const MULTI_TAP_MS = 350;
export const MULTI_TAP_SLOP = 14;
export const HOVER_MS = 40;
export const PINCH_MIN_PX = 26;
export const TWO_FINGER_SLOP = 10;

// The count of a tap at (x, y) at time `now`, and the tap to remember.
export function nextTap(lastTap, now, x, y) {
  let count = 1;
  if (
    lastTap &&
    Math.abs(x - lastTap.x) <= MULTI_TAP_SLOP &&
    Math.abs(y - lastTap.y) <= MULTI_TAP_SLOP &&
    now - lastTap.time <= MULTI_TAP_MS
  ) {
    count = Math.min(3, lastTap.count + 1);
  }
  return { count, tap: { time: now, x, y, count } };
}

export const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);

export function centroid(points) {
  const n = points.length || 1;
  return {
    x: points.reduce((s, p) => s + p.x, 0) / n,
    y: points.reduce((s, p) => s + p.y, 0) / n,
  };
}

// "pinch", "scroll" or "" (not decided yet) for two fingers that started `startDist` apart
// around `startCenter` and are now `separation` apart around `center`.
export function decideTwoFinger(startDist, startCenter, separation, center) {
  const ratio = startDist === 0 ? 1 : separation / startDist;
  const travel = distance(center, startCenter);
  const spread = Math.abs(ratio - 1) * Math.max(startDist, 1);
  if (spread >= PINCH_MIN_PX && spread > 0.9 * travel) return "pinch";
  if (travel >= 2.4 * TWO_FINGER_SLOP) return "scroll";
  return "";
}

// Zoom and pan of a pinch: the point between the fingers stays under them.
export function pinchStep(base, separation, center) {
  const ratio = base.distance === 0 ? 1 : separation / base.distance;
  const zoom = clamp(base.zoom * ratio, 1, ZOOM_MAX);
  const s = zoom / base.zoom;
  return {
    zoom,
    panX: center.x - (center.x - base.panX) * s,
    panY: center.y - (center.y - base.panY) * s,
  };
}

// The screen travel a wheel event stands for, as fractions of the drawn picture (the scroll
// queue negates it once).
export function wheelTravel(deltaX, deltaY, deltaMode, drawnW, drawnH) {
  const unit = deltaMode === 1 ? 16 : deltaMode === 2 ? drawnH : 1;
  return { x: (-deltaX * unit) / drawnW, y: (-deltaY * unit) / drawnH };
}

// ---------------------------------------------------------------------------------------------
// Keyboard and typing.

export const KEY_NAMES = new Set([
  "Backspace", "Tab", "Enter", "Escape", "Esc", "ArrowUp", "ArrowDown", "ArrowLeft",
  "ArrowRight", "Up", "Down", "Left", "Right",
]);
export const TEXT_LIMIT = 512;
export const TYPING_TAIL = 24;
export const MOD_SHIFT = 1;
export const MOD_CONTROL = 2;
export const MOD_OPTION = 4;
export const MOD_COMMAND = 8;

export function modifierMask(e) {
  return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);
}

// What the field changed since the mirror: code points to delete at the end of the common
// prefix, and the text to insert there.
export function textDiff(mirror, field) {
  const a = Array.from(mirror);
  const b = Array.from(field);
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (
    suffix < a.length - prefix &&
    suffix < b.length - prefix &&
    a[a.length - 1 - suffix] === b[b.length - 1 - suffix]
  ) {
    suffix++;
  }
  return { deleted: a.length - prefix - suffix, inserted: b.slice(prefix, b.length - suffix).join("") };
}

export function dropLastCodePoint(text) {
  const cps = Array.from(text);
  cps.pop();
  return cps.join("");
}

// The typing bar's view of what was sent: at most the last TYPING_TAIL code points.
export function typingTail(sent) {
  const cps = Array.from(sent);
  return { cut: cps.length > TYPING_TAIL, tail: cps.slice(-TYPING_TAIL).join("") };
}

// A key typed with a latched modifier: "Space" for a blank, else the character in upper case;
// null for keys that do not produce one character.
export function latchedKeyName(key) {
  if (typeof key !== "string" || Array.from(key).length !== 1) return null;
  return key === " " ? "Space" : key.toUpperCase();
}

export function keyMapSelfTest() {
  const failures = [];
  const expected = [
    "Backspace", "Tab", "Enter", "Escape", "Esc", "ArrowUp", "ArrowDown", "ArrowLeft",
    "ArrowRight", "Up", "Down", "Left", "Right",
  ];
  for (const name of expected) if (!KEY_NAMES.has(name)) failures.push(`missing ${name}`);
  if (KEY_NAMES.size !== 13) failures.push(`expected 13 names, found ${KEY_NAMES.size}`);
  for (const name of ["a", "A", "中", "1", " ", "F5"]) {
    if (KEY_NAMES.has(name)) failures.push(`${JSON.stringify(name)} must type as text`);
  }
  const masks = [
    [{}, 0], [{ shiftKey: true }, 1], [{ ctrlKey: true }, 2], [{ altKey: true }, 4],
    [{ metaKey: true }, 8], [{ shiftKey: true, metaKey: true }, 9],
    [{ shiftKey: true, ctrlKey: true, altKey: true, metaKey: true }, 15],
  ];
  for (const [event, mask] of masks) {
    const got = modifierMask(event);
    if (got !== mask) failures.push(`mask of ${JSON.stringify(event)} is ${got}, not ${mask}`);
  }
  return { failures, names: [...KEY_NAMES] };
}

// ---------------------------------------------------------------------------------------------
// Connection: code, signalling URL, ICE servers, frames and messages.

export const DEFAULT_TURN_USER = "mw";

// The digits of a typed or linked code, at most 6.
export function codeDigits(raw) {
  return String(raw ?? "").replace(/\D/g, "").slice(0, 6);
}

// "short", "low" (below 100000: never issued) or "ok".
export function codeVerdict(digits) {
  if (digits.length < 6) return "short";
  return Number(digits) < 100000 ? "low" : "ok";
}

export function signalUrl(location, signalParam) {
  if (signalParam) return signalParam;
  if (location.protocol === "https:") return `wss://${location.host}/myrtlewave/r/signal`;
  return `ws://${location.hostname || "127.0.0.1"}:8799`;
}

export function isStun(url) {
  return /^stuns?:/i.test(String(url));
}

// The relay entry of a "turn" frame, or null when it is not a usable one.
export function parseTurn(turn) {
  if (
    turn && typeof turn === "object" && Array.isArray(turn.urls) &&
    typeof turn.username === "string" && turn.username &&
    typeof turn.credential === "string" && turn.credential
  ) {
    return { urls: turn.urls.map(String), username: turn.username, credential: turn.credential };
  }
  return null;
}

// What the diagnostics may say of a relay entry: never its credential.
export function turnDiagnostics(issued) {
  if (!issued) return null;
  const head = issued.username.split(":")[0];
  const expiresAt = /^\d+$/.test(head) && issued.username.includes(":") ? Number(head) : null;
  return { urls: issued.urls.slice(), username: issued.username, expiresAt };
}

// The peer connection's configuration. `params` holds the turn, turnuser and turnpass query
// parameters; `defaultTurnPass` is the build's local TURN password.
export function iceConfig(params, issuedTurn, relayMode, defaultTurnPass) {
  const iceServers = [];
  if (params.turn) {
    iceServers.push({
      urls: `turn:${params.turn}?transport=udp`,
      username: params.turnuser || DEFAULT_TURN_USER,
      credential: params.turnpass || defaultTurnPass,
    });
  }
  if (issuedTurn) {
    const stun = issuedTurn.urls.filter(isStun);
    if (stun.length) iceServers.push({ urls: stun });
    if (relayMode) {
      iceServers.push({
        urls: issuedTurn.urls.slice(),
        username: issuedTurn.username,
        credential: issuedTurn.credential,
      });
    }
  }
  const config = { iceServers };
  if (relayMode) config.iceTransportPolicy = "relay";
  return config;
}

// Sentence, action label and operation of a signalling "error" reason.
export function signalErrorOutcome(reason) {
  switch (reason) {
    case "no such code":
      return { reason: "failNoSuchCode", action: "actionReenter", op: "askForCode" };
    case "room full":
      return { reason: "failRoomFull", action: "actionRetry", op: "retry" };
    case "unknown browser":
      return { reason: "failUnknownBrowser", action: "actionEnterCode", op: "askForCode" };
    default:
      return { reason: "failUnknown", action: "actionRetry", op: "retry" };
  }
}

export const viewerFrame = (who) =>
  who.credential !== undefined
    ? { type: "viewer", credential: who.credential }
    : { type: "viewer", code: who.code };
export const offerFrame = (relay, sdp) => ({ type: "offer", relay: relay === true, payload: { sdp } });
export const enrollFrame = (publicKey) => ({ type: "auth", payload: { enroll: { label: "", publicKey } } });
export const proofFrame = (nonce, signature) => ({ type: "auth", payload: { proof: { nonce, signature } } });

// One received signalling or data-channel text as an object, or null.
export function parseJsonObject(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// Input messages, without the timestamp (the sender adds it last).
export const moveMessage = (u, v) => ({ action: "move", u, v });
export const dragMessage = (action, u, v) => ({ action, u, v });
export const scrollMessage = (dx, dy, n) => ({ action: "scroll", u: 0.5, v: 0.5, dx, dy, requestId: `s${n}` });
export const clickMessage = (u, v, count, n) => ({ action: "click", u, v, count, requestId: `c${n}` });
export const keyMessage = (key, modifiers, n) => ({ action: "key", key, modifiers: modifiers || 0, requestId: `k${n}` });
export const textMessage = (text) => ({ action: "text", text });
export const appsRequest = () => ({ type: "apps" });
export function targetRequest(kind, id) {
  return kind === "app" ? { type: "target", kind, id } : { type: "target", kind };
}
export const withTimestamp = (message, micros) => ({ ...message, timestampMicros: micros });
export const stampMicros = (nowMs) => Math.round(nowMs * 1000);

// ---------------------------------------------------------------------------------------------
// Status, target and acknowledgements.

export const QUALITY_WORDS = ["clear", "auto", "smooth"];
export const TARGET_WORDS = { desktop: "targetDesktop", current: "targetCurrent" };

// The round trip shown: the median of the last 5 samples, or null without any.
export function rttMedian(samples) {
  const last = samples.slice(-5).sort((a, b) => a - b);
  return last.length ? last[Math.floor(last.length / 2)] : null;
}

// The status line's spans (texts, "" for none) and its two look attributes.
export function statusSpans(s, t) {
  const watching = s.state === "watching";
  let role = "";
  if (watching) role = s.canControl ? t("roleControl") : t("roleViewer");
  else if (s.state === "connecting" && s.relayHint) role = t("roleRelay");
  else if (s.state === "waiting") role = t("roleNotConnected");
  else if (s.state === "connecting") role = t("roleConnecting");
  else role = t("roleDisconnected");
  const sound = watching && s.soundTrack && !s.soundOn ? t("muted") : "";
  const viewers = watching && typeof s.viewers === "number" && s.viewers > 0 ? t("viewers", s.viewers) : "";
  const quality = watching ? t(QUALITY_WORDS.includes(s.quality) ? s.quality : "auto") : "";
  let rtt = "";
  let slow = "";
  const median = watching ? rttMedian(s.rtt || []) : null;
  if (median !== null) {
    slow = median > 50 ? "1" : "0";
    rtt = median > 50 ? t("slowNetwork") : t("rtt", median);
  }
  return {
    role, sound, viewers, quality, rtt,
    roleAttr: watching && !s.canControl ? "viewer" : "",
    slow,
  };
}

export function targetLabel(target, t) {
  if (!target) return t("targetDesktop");
  if (target.kind === "app") return target.name || target.id || t("targetAppFallback");
  if (target.kind === "current") return target.name || t("targetCurrent");
  return t(TARGET_WORDS[target.kind] || "targetDesktop");
}

// An "apps" list: only entries that exist and carry an id.
export function sanitizeApps(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((a) => a && typeof a === "object" && a.id !== undefined && a.id !== null && a.id !== "")
    .map((a) => ({ id: String(a.id), name: typeof a.name === "string" ? a.name : "", active: a.active === true }));
}

export function targetFromMessage(m) {
  return {
    kind: typeof m.kind === "string" ? m.kind : "desktop",
    id: m.id === undefined || m.id === null ? null : String(m.id),
    name: typeof m.name === "string" ? m.name : "",
  };
}

// The target after a "foreground" message: only a "current" target follows the front app.
export function targetAfterForeground(target, foreground) {
  if (!target || target.kind !== "current") return target;
  return { kind: "current", id: null, name: foreground.name || "" };
}

// Request ids in flight, with their send times, bounded so that refused or lost requests (never
// acknowledged) cannot grow it without end.
export class PendingRequests {
  constructor(limit = 256, maxAgeMs = 60000, keep = 128) {
    this.map = new Map();
    this.limit = limit;
    this.maxAgeMs = maxAgeMs;
    this.keep = keep;
  }
  track(id, now) {
    this.map.delete(id);
    this.map.set(id, now);
    if (this.map.size > this.limit) {
      for (const [key, at] of this.map) if (now - at > this.maxAgeMs) this.map.delete(key);
    }
    if (this.map.size > this.limit) {
      for (const key of this.map.keys()) {
        if (this.map.size <= this.keep) break;
        this.map.delete(key);
      }
    }
  }
  // The round trip in whole milliseconds, or null when the id is not pending.
  settle(id, now) {
    if (!this.map.has(id)) return null;
    const at = this.map.get(id);
    this.map.delete(id);
    return Math.round(now - at);
  }
  get size() {
    return this.map.size;
  }
}

// Keeps at most `max` items, dropping the oldest.
export function pushBounded(list, item, max) {
  list.push(item);
  if (list.length > max) list.splice(0, list.length - max);
  return list;
}

// ---------------------------------------------------------------------------------------------
// Remembered browser: signed texts, base64, the host challenge check.

// The same labels the host uses; a signature over one text can never pass as the other.
export const HOST_LABEL = "myrtlewave-host|";
export const CREDENTIAL_LABEL = "myrtlewave-browser-v1|";

export const hostMessage = (hostId, nonce) => `${HOST_LABEL}${hostId}|${nonce}`;
export const credentialMessage = (credentialId, nonce) => `${CREDENTIAL_LABEL}${credentialId}|${nonce}`;

export function b64encode(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let text = "";
  for (let i = 0; i < view.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

// Standard base64 with padding, read strictly; throws on anything else.
export function b64decode(text) {
  if (typeof text !== "string" || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
    throw new Error("not base64");
  }
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

export const utf8 = (text) => new TextEncoder().encode(text);

// Whether a challenge comes from the computer this browser was approved on: "ok", or why not.
// Nothing in the payload is trusted: the signature is checked with the pinned key only.
export async function hostChallengeVerdict(record, payload, subtle) {
  if (!record) return "no credential";
  if (!payload || typeof payload.nonce !== "string" || !payload.nonce) return "no nonce";
  if (payload.hostId !== record.hostId) return "other identity";
  if (payload.hostSpki !== record.hostSpki) return "other key";
  try {
    const key = await subtle.importKey(
      "spki", b64decode(record.hostSpki), { name: "ECDSA", namedCurve: "P-256" }, false, ["verify"]);
    const signature = b64decode(typeof payload.hostSignature === "string" ? payload.hostSignature : "");
    const good = await subtle.verify(
      { name: "ECDSA", hash: "SHA-256" }, key, signature, utf8(hostMessage(payload.hostId, payload.nonce)));
    return good ? "ok" : "bad signature";
  } catch (e) {
    return `bad key: ${e && e.message ? e.message : e}`;
  }
}

// A fresh browser key: the public half as base64 SPKI, the private half re-imported as a
// non-extractable signing key (the extractable pair is dropped).
export async function makeBrowserKey(subtle) {
  const pair = await subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const publicSpki = b64encode(new Uint8Array(await subtle.exportKey("spki", pair.publicKey)));
  const jwk = await subtle.exportKey("jwk", pair.privateKey);
  const privateKey = await subtle.importKey(
    "jwk", jwk, { name: "ECDSA", namedCurve: "P-256" }, false, ["sign"]);
  return { publicSpki, privateKey };
}

export async function signCredential(subtle, privateKey, credentialId, nonce) {
  const signature = await subtle.sign(
    { name: "ECDSA", hash: "SHA-256" }, privateKey, utf8(credentialMessage(credentialId, nonce)));
  return b64encode(new Uint8Array(signature));
}

// The part of a credential label the toast shows: after the last "·", trimmed.
export function labelTail(label) {
  const text = typeof label === "string" ? label : "";
  const at = text.lastIndexOf("·");
  return (at < 0 ? text : text.slice(at + 1)).trim();
}

// The most recently written record, or null.
export function latestRecord(records) {
  let best = null;
  for (const r of records || []) {
    if (!best || (Number(r.updated) || 0) > (Number(best.updated) || 0)) best = r;
  }
  return best;
}

// The remembered record made from a "remembered" reply and the pending enrolment.
export function recordFromRemembered(payload, pending, now) {
  const text = (v) => (typeof v === "string" ? v : "");
  return {
    hostId: typeof payload.hostId === "string" && payload.hostId ? payload.hostId : "unknown",
    credentialId: text(payload.credential),
    hostSpki: text(payload.hostSpki),
    publicSpki: pending.publicSpki,
    label: text(payload.label),
    privateKey: pending.privateKey,
    updated: now,
  };
}
