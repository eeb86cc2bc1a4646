// End-to-end tests of the script's URL, URLSearchParams, TextEncoder,
// TextDecoder, atob and btoa: real script on the engine against the bound
// globals. The parsing and coding rules themselves are the web/ cores'
// tests; these check the binding: types and errors as the standards' IDL
// gives them, a URL's searchParams kept in step both ways, the surrogates
// of the script's UTF-16 strings, a decoder's stream across calls, the
// network classes using these, and fresh globals after a reload.
#include "runtime/script_text.h"

#include <gtest/gtest.h>

#include "testing/script_bridge_fixture.h"

namespace quorin::script::testing {
namespace {

using ScriptTextTest = ScriptBridgeTest;

// The URL class: parsing against a base, host names through the IDNA
// mapping, TypeErrors for what does not parse and for a receiver that is
// not a URL, every setter, the serializations.
TEST_F(ScriptTextTest, Url) {
  runCases({
      {"new URL('/a/../b?x#y', 'HTTPS://Example.COM:443/p/q').href", R"("https://example.com/b?x#y")"},
      {"new URL('http://B\u00FCcher.example/').hostname", R"("xn--bcher-kva.example")"},
      {"new URL('https://fa\u00DF.de/').host", R"("xn--fa-hia.de")"},
      {"new URL('http://a\u00ADb.\uFF21/').host", R"("ab.a")"},
      {"new URL('http://[::1]:8080/').host", R"("[::1]:8080")"},
      {"new URL('http://0x7f.1/').hostname", R"("127.0.0.1")"},
      {"new URL('http://exa mple.com/')", "throws TypeError"},
      {"new URL('relative')", "throws TypeError"},
      {"new URL('a', 'not a base')", "throws TypeError"},
      {"new URL()", "throws TypeError"},
      {"new URL(Symbol('s'))", "throws TypeError"},
      {"new URL({ toString() { return 'http://from.object/'; } }).href", R"("http://from.object/")"},
      {"new URL('http://a/\\uD800').pathname", R"("/%EF%BF%BD")"},
      {"[URL.canParse('a', 'http://x/'), URL.canParse('a'), URL.canParse('http://x', undefined)]",
       "[true,false,true]"},
      {"[URL.parse('nope'), URL.parse('b', 'http://x/a').href]", R"([null,"http://x/b"])"},
      {"(() => { const u = new URL('http://a/'); u.protocol = 'https'; u.username = 'us er'; u.password = 'p@ss';"
       " u.hostname = 'b'; u.port = '8080'; u.pathname = 'x y'; u.hash = 'h'; return u.href; })()",
       R"("https://us%20er:p%40ss@b:8080/x%20y#h")"},
      {"(() => { const u = new URL('http://a:1/'); u.port = 'abc'; u.protocol = 'no pe'; u.host = 'c:2';"
       " return [u.href, u.port]; })()",
       R"(["http://c:2/","2"])"},
      {"(() => { const u = new URL('http://a/'); try { u.href = 'not a url'; } catch (e) {"
       " return [e.name, u.href]; } })()",
       R"(["TypeError","http://a/"])"},
      {"[new URL('blob:https://a.com:8/x').origin, new URL('file:///x').origin, new URL('sc://h/').origin]",
       R"(["https://a.com:8","null","null"])"},
      {"[String(new URL('http://a/b')), JSON.stringify({ u: new URL('http://a/b') }), `${new URL('http://a')}`]",
       R"(["http://a/b","{\"u\":\"http://a/b\"}","http://a/"])"},
      {"Object.getOwnPropertyDescriptor(URL.prototype, 'href').get.call({})", "throws TypeError"},
      {"Object.getOwnPropertyDescriptor(URL.prototype, 'port').set.call(new Date(), '1')", "throws TypeError"},
      {"[Object.prototype.toString.call(new URL('http://a/')), typeof URL, Object.keys(globalThis).includes('URL')]",
       R"(["[object URL]","function",false])"},
  });
}

// A URL's searchParams is one object, linked both ways: a change of the
// list rewrites the query, a new search or href re-reads the list. A list
// outlives its URL object and stays linked to the record.
TEST_F(ScriptTextTest, SearchParamsFollowTheirUrl) {
  runCases({
      {"(() => { const u = new URL('http://a/?x=1&y=2#f'); u.searchParams.append('z', '3 4&');"
       " return [u.search, u.href]; })()",
       R"(["?x=1&y=2&z=3+4%26","http://a/?x=1&y=2&z=3+4%26#f"])"},
      {"(() => { const u = new URL('http://a/?x=1#f'); u.searchParams.delete('x'); return u.href; })()",
       R"("http://a/#f")"},
      {"(() => { const u = new URL('http://a/?b=2&a=1'); u.searchParams.sort(); u.searchParams.set('c', '\u00E9');"
       " return u.search; })()",
       R"("?a=1&b=2&c=%C3%A9")"},
      {"(() => { const u = new URL('http://a/'); const p = u.searchParams; u.search = '?q=a+b%20c';"
       " const first = p.get('q'); u.href = 'http://b/?k=v'; return [first, p.get('k'), p.size,"
       " u.searchParams === p]; })()",
       R"(["a b c","v",1,true])"},
      {"(() => { const u = new URL('http://a/?x=1'); u.search = ''; return [u.searchParams.size, u.href]; })()",
       R"([0,"http://a/"])"},
      {"new URL('http://a/??x=1').searchParams.get('?x')", R"("1")"},
      {"(() => { const u = new URL('http://a/?x=1'); u.hash = 'h'; u.pathname = '/p';"
       " return u.searchParams.get('x'); })()",
       R"("1")"},
      {"(() => { const kept = []; for (let i = 0; i < 2000; ++i) kept.push(new URL('http://a/?i=' + i).searchParams);"
       " for (let i = 0; i < 2000; ++i) new URL('http://junk/' + i).href; kept[1999].append('j', '1');"
       " return kept[1999].toString(); })()",
       R"("i=1999&j=1")"},
  });
}

// URLSearchParams on its own: the three kinds of init, the methods' IDL
// (argument counts, optional values, null from get), live iteration.
TEST_F(ScriptTextTest, UrlSearchParams) {
  runCases({
      {"new URLSearchParams('?a=b+c%20d&&e').toString()", R"("a=b+c+d&e=")"},
      {"new URLSearchParams({ a: '1', b: 2, [Symbol('s')]: 3 }).toString()", R"("a=1&b=2")"},
      {"new URLSearchParams(Object.create({ inherited: 1 }, { own: { value: 'v', enumerable: true },"
       " hidden: { value: 'h' } })).toString()",
       R"("own=v")"},
      {"new URLSearchParams([['a', '1'], new Set(['a', '2'])]).getAll('a')", R"(["1","2"])"},
      {"new URLSearchParams(new URLSearchParams('x=1&x=2')).getAll('x')", R"(["1","2"])"},
      {"new URLSearchParams(new Map([['m', 'n']])).get('m')", R"("n")"},
      {"new URLSearchParams([['a']])", "throws TypeError"},
      {"new URLSearchParams([1])", "throws TypeError"},
      {"new URLSearchParams({ [Symbol.iterator]: 5 })", "throws TypeError"},
      {"[new URLSearchParams().size, new URLSearchParams(null).toString(), new URLSearchParams(undefined).size]",
       R"([0,"null=",0])"},
      {"(() => { const p = new URLSearchParams('a=1&b=2&a=3'); return [p.get('a'), p.get('z'), p.has('a', '3'),"
       " p.has('a', '4'), p.has('b')]; })()",
       R"(["1",null,true,false,true])"},
      {"(() => { const p = new URLSearchParams('a=1&b=2&a=3'); p.delete('a', '3'); const one = p.toString();"
       " p.delete('a'); p.set('b', 'x'); p.set('c', 'y'); return [one, p.toString(), p.size]; })()",
       R"(["a=1&b=2","b=x&c=y",2])"},
      {"(() => { const p = new URLSearchParams('z=1&a=2&z=0&\\uD83D\\uDE00=3&\\uFFFD=4'); p.sort();"
       " return [...p.keys()].map((k) => k.codePointAt(0)); })()",
       "[97,122,122,128512,65533]"},
      {"(() => { const p = new URLSearchParams('a=1&b=2&c=3'); const seen = [];"
       " for (const [k] of p) { seen.push(k); if (k === 'a') p.delete('b'); } return seen; })()",
       R"(["a","c"])"},
      {"(() => { const p = new URLSearchParams('a=1&b=2'); const out = []; p.forEach(function (v, k, o) {"
       " out.push(k + v + (o === p) + (this === out)); }, out); return [out, [...p.values()], [...p.entries()]]; })()",
       R"([["a1truetrue","b2truetrue"],["1","2"],[["a","1"],["b","2"]]])"},
      {"new URLSearchParams('a=\\uD800').get('a') === '\\uD800'", "false"},
      {"new URLSearchParams().append('only a name')", "throws TypeError"},
      {"new URLSearchParams().get()", "throws TypeError"},
      {"new URLSearchParams().forEach(null)", "throws TypeError"},
      {"URLSearchParams.prototype.get.call({}, 'a')", "throws TypeError"},
      {"[Object.prototype.toString.call(new URLSearchParams()), typeof URLSearchParams.prototype[Symbol.iterator]]",
       R"(["[object URLSearchParams]","function"])"},
  });
}

// TextEncoder: lone surrogates become U+FFFD; encodeInto counts UTF-16
// units read and bytes written, writes whole code points only, and writes
// at a view's offset.
TEST_F(ScriptTextTest, TextEncoder) {
  runCases({
      {"Array.from(new TextEncoder().encode('a\\uD800b\\uDC00'))", "[97,239,191,189,98,239,191,189]"},
      {"Array.from(new TextEncoder().encode('\\uD83D\\uDE00'))", "[240,159,152,128]"},
      {"(() => { const b = new TextEncoder().encode(); return [b instanceof Uint8Array, b.length]; })()",
       "[true,0]"},
      {"Array.from(new TextEncoder().encode(12))", "[49,50]"},
      {"(() => { const d = new Uint8Array(6); const r = new TextEncoder().encodeInto('a\\uD83D\\uDE00b', d);"
       " return [r.read, r.written, Array.from(d)]; })()",
       "[4,6,[97,240,159,152,128,98]]"},
      {"(() => { const r = new TextEncoder().encodeInto('a\\uD83D\\uDE00', new Uint8Array(4));"
       " return [r.read, r.written]; })()",
       "[1,1]"},
      {"(() => { const r = new TextEncoder().encodeInto('\\uDC00a', new Uint8Array(8)); return [r.read, r.written]; })()",
       "[2,4]"},
      {"(() => { const b = new Uint8Array(4); new TextEncoder().encodeInto('xyz', b.subarray(2));"
       " return Array.from(b); })()",
       "[0,0,120,121]"},
      {"new TextEncoder().encodeInto('a', new Uint16Array(2))", "throws TypeError"},
      {"new TextEncoder().encodeInto('a')", "throws TypeError"},
      {"new TextEncoder().encoding", R"("utf-8")"},
  });
}

// TextDecoder: a multibyte sequence split across streaming calls, a cut
// sequence at the end, fatal mode, the byte-order mark, labels, input
// types; and the network classes decode their text the same way.
TEST_F(ScriptTextTest, TextDecoder) {
  runCases({
      {"(() => { const d = new TextDecoder(); const bytes = new TextEncoder().encode('\u00E9\u20AC\U0001F600');"
       " let out = ''; for (const b of bytes) out += d.decode(new Uint8Array([b]), { stream: true });"
       " return out + d.decode(); })()",
       "\"\u00E9\u20AC\U0001F600\""},
      {"(() => { const d = new TextDecoder(); return [d.decode(new Uint8Array([0xE2, 0x82]), { stream: true }),"
       " d.decode(), d.decode(new Uint8Array([0x41]))]; })()",
       "[\"\",\"\uFFFD\",\"A\"]"},
      {"new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array([0x61, 0xFF]))", "throws TypeError"},
      {"(() => { const d = new TextDecoder('utf8', { fatal: true });"
       " return d.decode(new Uint8Array([0xF0, 0x9F]), { stream: true }) + d.decode(new Uint8Array([0x98, 0x80])); })()",
       "\"\U0001F600\""},
      {"new TextDecoder().decode(new Uint8Array([0x61, 0xFF, 0x62]))", "\"a\uFFFDb\""},
      {"[new TextDecoder().decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x41])).length,"
       " new TextDecoder('utf-8', { ignoreBOM: true }).decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x41])).length]",
       "[1,2]"},
      {"(() => { const d = new TextDecoder(' \\n UTF8 ', { fatal: 1, ignoreBOM: '' });"
       " return [d.encoding, d.fatal, d.ignoreBOM]; })()",
       R"(["utf-8",true,false])"},
      {"new TextDecoder('latin1')", "throws RangeError"},
      {"new TextDecoder('utf-16le')", "throws RangeError"},
      {"new TextDecoder('nonsense')", "throws RangeError"},
      {"new TextDecoder('utf-8', 5)", "throws TypeError"},
      {"(() => { const b = new Uint8Array([0x78, 0x68, 0x69, 0x78]).buffer; const d = new TextDecoder();"
       " return [d.decode(b), d.decode(new DataView(b, 1, 2)), d.decode(new Uint16Array(b, 2, 1)), d.decode()]; })()",
       R"(["xhix","hi","ix",""])"},
      {"new TextDecoder().decode(new Uint8Array([0x61, 0, 0x62])).length", "3"},
      {"new TextDecoder().decode('text')", "throws TypeError"},
      {"Object.getOwnPropertyDescriptor(TextDecoder.prototype, 'fatal').get.call({})", "throws TypeError"},
      {"new Response(new Uint8Array([0xEF, 0xBB, 0xBF, 0x68, 0xFF])).text()", "\"h\uFFFD\""},
  });
}

// atob and btoa: white space in the input, the padding rules, the
// InvalidCharacterError DOMException, the argument's conversion.
TEST_F(ScriptTextTest, AtobAndBtoa) {
  runCases({
      {"atob(' YW\\tJj\\n\\f\\r')", R"("abc")"},
      {"[atob('YQ'), atob('YQ=='), atob('YWI='), atob('')]", R"(["a","a","ab",""])"},
      {"atob('YQ=')", "throws InvalidCharacterError"},
      {"atob('Y')", "throws InvalidCharacterError"},
      {"atob('YQ==YQ==')", "throws InvalidCharacterError"},
      {"atob('Y\\u00A0Q')", "throws InvalidCharacterError"},
      {"atob('*')", "throws InvalidCharacterError"},
      {"(() => { try { atob('*'); } catch (e) { return [e instanceof DOMException, e instanceof Error, e.code,"
       " e.message.length > 0]; } })()",
       "[true,true,5,true]"},
      {"[atob('/w==').charCodeAt(0), atob('gA').charCodeAt(0)]", "[255,128]"},
      {"atob(null).length", "3"},
      {"atob(undefined)", "throws InvalidCharacterError"},
      {"atob()", "throws TypeError"},
      {"[btoa('\\xFF\\x00a'), btoa(''), btoa(12)]", R"(["/wBh","","MTI="])"},
      {"btoa('\u20AC')", "throws InvalidCharacterError"},
      {"btoa('\\uD800')", "throws InvalidCharacterError"},
      {"btoa()", "throws TypeError"},
      {"atob(btoa('\\x00\\x01\\xFE\\xFF')).split('').map((c) => c.charCodeAt(0))", "[0,1,254,255]"},
  });
}

// fetch, XMLHttpRequest and WebSocket parse their URLs with this URL (a
// TypeError, a SyntaxError DOMException, a SyntaxError DOMException for one
// that does not parse) and send a URLSearchParams body as a form, even when
// the bundle has replaced the globals.
TEST_F(ScriptTextTest, NetworkClassesUseTheseGlobals) {
  runCases({
      {"new Request('http://exa mple/')", "throws TypeError"},
      {"new Request('http://B\u00FCcher.example/a/../b').url", R"("http://xn--bcher-kva.example/b")"},
      {"(() => { const x = new XMLHttpRequest(); try { x.open('GET', 'http://a b/'); } catch (e) {"
       " return [e instanceof DOMException, e.name]; } })()",
       R"([true,"SyntaxError"])"},
      {"(() => { try { new WebSocket('ws://a b/'); } catch (e) { return [e instanceof DOMException, e.name]; } })()",
       R"([true,"SyntaxError"])"},
      {"(async () => { const [P, U] = [URLSearchParams, URL]; globalThis.URLSearchParams = class {};"
       " globalThis.URL = null;"
       " try { const r = new Request('http://a/p', { method: 'POST', body: new P('a=b c&\u00E9=1') });"
       " return [r.url, r.headers.get('content-type'), await r.text()]; }"
       " finally { globalThis.URLSearchParams = P; globalThis.URL = U; } })()",
       R"(["http://a/p","application/x-www-form-urlencoded;charset=UTF-8","a=b+c&%C3%A9=1"])"},
  });
}

// Each generation has its own globals: what one generation adds to them,
// and the stream a decoder holds, are gone after a reload.
TEST_F(ScriptTextTest, ReloadGivesFreshGlobals) {
  start(R"(
    const decoder = new TextDecoder();
    const first = decoder.decode(new Uint8Array([0x61, 0xE2, 0x82]), { stream: true });
    report([typeof URL.prototype.marked, typeof globalThis.kept, first, new URL('/x', 'http://h/').href]);
    URL.prototype.marked = 1;
    globalThis.kept = { decoder, url: new URL('http://kept/'), params: new URL('http://kept/?a=1').searchParams };
  )");
  gProbe.waitFor(1);
  bridge_->reload();
  auto reports = gProbe.waitFor(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(json::serialize(reports[0]), R"(["undefined","undefined","a","http://h/x"])");
  EXPECT_EQ(json::serialize(reports[1]), json::serialize(reports[0]));
}

}  // namespace
}  // namespace quorin::script::testing
