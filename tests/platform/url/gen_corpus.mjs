// Seeded random grammar of URL inputs (and of form-encoded query strings) for
// the differential test against Node.
//
//   node gen_corpus.mjs [--seed N] [--count N] [--form]
//
// prints one JSON array per line: [input] or [base, input] (with --form:
// [query]). The differential test imports the generators directly.

// mulberry32: small, fast and the same on every machine.
export function makeRandom(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const rnd = {
    next,
    int: (n) => Math.floor(next() * n),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
    repeat: (min, max, fn) => {
      const n = min + Math.floor(next() * (max - min + 1));
      let s = "";
      for (let i = 0; i < n; i++) s += fn();
      return s;
    },
  };
  return rnd;
}

const SCHEMES = [
  "http", "https", "HTTP", "hTTpS", "ws", "wss", "WSS", "ftp", "file", "FILE",
  "orvane", "blob", "data", "javascript", "mailto", "tel", "sc", "web+demo", "a1+-.b", "urn",
];
const BAD_SCHEMES = ["", "1http", "ht tp", "-a", "+b", "h_t"];

const LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const LDH = LETTERS + "0123456789-";

// Unicode words whose characters have been stable across Unicode versions,
// grouped so that a host never mixes directions inside a label.
const LTR_WORDS = [
  "münchen", "bücher", "MÜNCHEN", "ñandú", "café", "straße", "faß", "тест", "пример", "ПРИМЕР",
  "例え", "中国", "日本語", "δοκιμή", "ΔΟΚΙΜΉ", "ςσ", "ｅｘａｍｐｌｅ", "ＡＢＣ", "😀", "☃", "♥love",
  "ⅷ", "①②", "ﬁ", "e\u0301cole", "Å", "ǅ", "ꓚ", "한국", "ไทย", "ελληνικά", "ümlaut-ö",
];
const RTL_WORDS = ["שלום", "מבחן", "مثال", "اختبار", "עברית"];
const PUNYCODE_LABELS = [
  "xn--mnchen-3ya", "XN--MNCHEN-3YA", "xn--ls8h", "xn--zca", "xn--fa-hia", "xn--", "xn--a",
  "xn--zz-", "xn--abc-", "xn--9dbne9b", "xn--nxasmq6b", "xn--j1aef", "xn--ndaaa", "xn---",
  "xn--p1ai", "xn--e1afmkfd",
];
const DOTS = [".", ".", ".", ".", "\u3002", "\uff0e", "\uff61"];

const IPV4 = [
  "127.0.0.1", "0x7f.1", "0177.0.0.1", "2130706433", "0x7F000001", "1.2.3", "1.2", "255.255.255.255",
  "256.256.256.256", "1.2.3.4.5", "1.2.3.4.", "0x", "0x.0x.0", "4294967295", "4294967296",
  "09.1.1.1", "1.09", "0.0.0.0", "00000000000000000001", "0xffffffff", "1..2", "a.1", "1.a",
  "１２７.０.０.１", "%31%32%37.0.0.1", "999999999999999999999",
];
const IPV6 = [
  "[::1]", "[1:2:3:4:5:6:7:8]", "[::ffff:1.2.3.4]", "[1::]", "[::]", "[0:0:1:0:0:0:0:1]",
  "[1:0::0:1]", "[1:2:3]", "[::1", "[g::]", "[1:2:3:4:5:6:7:8:9]", "[::1.2.3.4]", "[1::2::3]",
  "[FFFF::]", "[0:0:0:0:0:0:13.1.68.3]", "[::ffff:1.2.3]", "[::ffff:1.2.3.04]", "[:1]", "[1:]",
  "[::%31]", "[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]",
];
const ODD_HOSTS = [
  "localhost", "LOCALHOST", "local host", "a<b", "a%20b", "%41%42.com", "ex%2ample.com", "a_b.com",
  "a*b", "a|b", "a^b", "a%b", "%zz", "[", "]", "a]b", "foo%00", "exa\u0001mple", "exa\u007fmple",
  "\u00ad", "a\u00adb.com", "\ufeffbom.com", "%ef%bb%bfbom.com", "%ff.com", "%c3%bc.com", "ü%2Ecom",
  "x.", "..", ".", "a..b", "-a-.-b-", "ab--cd", "a.b.c.d.e.f", "EXAMPLE.COM", "e\u0301.com",
];

function ldhLabel(rnd) {
  return rnd.repeat(1, 8, () => rnd.pick(LDH));
}

function letterLabel(rnd) {
  return rnd.repeat(1, 8, () => rnd.pick(LETTERS));
}

function host(rnd) {
  switch (rnd.int(10)) {
    case 0:
    case 1: {
      const n = 1 + rnd.int(3);
      const labels = [];
      for (let i = 0; i < n; i++) labels.push(ldhLabel(rnd));
      return labels.join(".") + (rnd.chance(0.1) ? "." : "");
    }
    case 2:
      return rnd.pick(IPV4);
    case 3:
      return rnd.pick(IPV6);
    case 4: {
      // Internationalised: LTR words and ASCII labels, any dot.
      const n = 1 + rnd.int(3);
      let s = "";
      for (let i = 0; i < n; i++) {
        if (i > 0) s += rnd.pick(DOTS);
        s += rnd.chance(0.6) ? rnd.pick(LTR_WORDS) : ldhLabel(rnd);
      }
      return s;
    }
    case 5: {
      // A right-to-left word with letter-only ASCII labels.
      const labels = [rnd.pick(RTL_WORDS), letterLabel(rnd)];
      if (rnd.chance(0.5)) labels.reverse();
      return labels.join(".");
    }
    case 6:
      return rnd.pick(PUNYCODE_LABELS) + "." + rnd.pick(["com", "de", "xn--p1ai", "fr"]);
    case 7:
      return rnd.pick(ODD_HOSTS);
    case 8:
      return "";
    default:
      return rnd.pick(["orvane.fr", "login.microsoftonline.com", "accounts.google.com", "auth", "example.com"]);
  }
}

const USER_CHARS = ["a", "b", "Z", "0", ":", "@", "%", "%40", " ", "é", "/", ";", "=", "[", "]", "^", "|", "'", "`", "{", "~"];

function userinfo(rnd) {
  if (!rnd.chance(0.15)) return "";
  let s = rnd.repeat(0, 5, () => rnd.pick(USER_CHARS.filter((c) => c !== "/")));
  if (rnd.chance(0.5)) s += ":" + rnd.repeat(0, 5, () => rnd.pick(USER_CHARS.filter((c) => c !== "/")));
  return s + "@";
}

const PORTS = ["", "", "", ":", ":80", ":443", ":8080", ":0", ":65535", ":65536", ":99999999999", ":12a", ":00080", ":21", ":1.5"];

const SEGMENTS = [
  "a", "b", "dashboard", "..", ".", "%2e", "%2E%2e", ".%2E", "%2e.", "x y", "é", "€", "%", "%zz", "a%2fb", "C:", "c|",
  "C|", "{}", "`", "^", "|", '"', "<>", "'", "", "~user", "a\\b", "%00", "\u0001", "\u007f", "ab?", "😀", "oauth2",
  "v2.0", "..%2f", "...", ". .", "%2e%2e%2f", "//",
];

function path(rnd) {
  let s = "";
  const n = rnd.int(5);
  for (let i = 0; i < n; i++) {
    s += rnd.pick(["/", "/", "/", "\\"]) + rnd.pick(SEGMENTS);
  }
  return s;
}

const QUERY_PARTS = [
  "a=b", "source=desktop", "x y", "'", '"', "%zz", "é", "&&", "=", "+", "<>", "`", "{}", "^", "code=ABC123", "?", "/",
  "\u0001", "😀", "%E2%82%AC", "a=1&b=2", "\\",
];

function query(rnd) {
  if (!rnd.chance(0.4)) return "";
  return "?" + rnd.repeat(0, 4, () => rnd.pick(QUERY_PARTS));
}

const FRAGMENT_PARTS = ["top", "#", " ", "`", "<>", '"', "é", "%zz", "a?b", "\u0001", "{}", "'", "\\"];

function fragment(rnd) {
  if (!rnd.chance(0.25)) return "";
  return "#" + rnd.repeat(0, 3, () => rnd.pick(FRAGMENT_PARTS));
}

function absolute(rnd) {
  const scheme = rnd.chance(0.95) ? rnd.pick(SCHEMES) : rnd.pick(BAD_SCHEMES);
  const slashes = rnd.pick(["//", "//", "//", "/", "", "///", "\\\\", "/\\", "\\/", "////"]);
  const authority = slashes.length >= 2 || rnd.chance(0.3) ? userinfo(rnd) + host(rnd) + rnd.pick(PORTS) : "";
  return scheme + ":" + slashes + authority + path(rnd) + query(rnd) + fragment(rnd);
}

const RELATIVE = [
  "", "?q", "#f", "a", "../a", "./", "/x", "//host/x", "\\x", "..", "C:/x", "///x", "http:foo", "http:/foo",
  "https:foo", "file:x", "?", "#", "//", "\\\\server\\share", "/C|/y", "../../../..", "g;x?y#s", "//h:99/",
];

function relative(rnd) {
  if (rnd.chance(0.6)) return rnd.pick(RELATIVE);
  return path(rnd).slice(rnd.int(2)) + query(rnd) + fragment(rnd);
}

const JUNK = [" ", "\u0001", "\u001f", "  ", "\u0000"];

// Leading/trailing junk and stray tabs or carriage returns. Line feeds cannot
// travel in the line protocol, and tabs only where a base is given.
function dirty(rnd, s, allowTab) {
  if (rnd.chance(0.1)) s = rnd.pick(JUNK) + s;
  if (rnd.chance(0.1)) s = s + rnd.pick(JUNK);
  if (rnd.chance(0.08) && s.length > 0) {
    const at = rnd.int(s.length + 1);
    s = s.slice(0, at) + (allowTab && rnd.chance(0.5) ? "\t" : "\r") + s.slice(at);
  }
  return s;
}

// Node 20 takes any file path segment that starts with a drive letter ("C:x")
// for a drive letter, where the standard wants exactly two code points. The
// hand-picked corpus has such cases with the standard's answer; generated
// inputs stay clear of them.
const DRIVE_LETTER_PREFIX = /^[\u0000-\u0020]*file:[\/\\]*[A-Za-z][:|][^\/\\?#]/i;

export function generateUrlCases(seed, count) {
  const rnd = makeRandom(seed);
  const cases = [];
  while (cases.length < count) {
    let c;
    if (rnd.chance(0.3)) {
      const base = absolute(rnd).replace(/[\t]/g, "");
      c = [base, dirty(rnd, relative(rnd), true)];
    } else {
      c = [dirty(rnd, absolute(rnd), false)];
    }
    if (!c.some((s) => DRIVE_LETTER_PREFIX.test(s.replace(/[\t\r]/g, "")))) cases.push(c);
  }
  return cases;
}

const FORM_PIECES = [
  "a", "b", "name", "=", "&", "+", "%", "%2", "%zz", "%20", "%2B", "%26", "%3D", "%C3%A9", "%c3%a9", "%FF", "%E2%82",
  "%E2%82%AC", "%ED%A0%80", "%F0%9F%98%80", "%F4%90%80%80", "%C0%AF", " ", "é", "€", "😀", "?", "#", "*", "-", "_",
  ".", "~", "!", "'", "()", "/", ":", "\u0001", "\\", "%00", "version=1.2.3", "notes=Corrections+de+bugs",
];

export function generateFormCases(seed, count) {
  const rnd = makeRandom(seed);
  const cases = [];
  for (let i = 0; i < count; i++) {
    cases.push([rnd.repeat(0, 8, () => rnd.pick(FORM_PIECES))]);
  }
  return cases;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const value = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? Number(args[i + 1]) : fallback;
  };
  const seed = value("--seed", 20240521);
  const count = value("--count", 100);
  const cases = args.includes("--form") ? generateFormCases(seed, count) : generateUrlCases(seed, count);
  for (const c of cases) console.log(JSON.stringify(c));
}
