// End-to-end tests of the script's Blob, File and FormData: their bytes and
// entries, and a FormData or Blob sent through fetch and XMLHttpRequest to
// a local server whose multipart parser (libsoup's) reads it back.
#include <gtest/gtest.h>

#include <string>

#include "testing/http_test_routes.h"
#include "testing/local_http_server.h"
#include "testing/script_bridge_fixture.h"

namespace quorin::script::testing {
namespace {

using ScriptBlobTest = ScriptBridgeTest;

// A Blob's bytes from every kind of part, its type, slice() with negative
// and crossed bounds, the promises; File's name and the default times.
TEST_F(ScriptBlobTest, BlobAndFile) {
  runCases({
      {"(async () => { const b = new Blob(['h\u00E9', new Uint8Array([1, 2]).subarray(1), new Uint16Array([0x4241]).buffer,"
       " new Blob(['!'])], { type: 'Text/Plain' }); return [b.size, b.type, Array.from(await b.bytes())]; })()",
       R"([7,"text/plain",[104,195,169,2,65,66,33]])"},
      {"[new Blob().size, new Blob([], { type: 'a\u00E9' }).type, new Blob(['\\uD800']).size]", R"([0,"",3])"},
      {"new Blob(['a\\r\\nb\\rc'], { endings: 'native' }).text()", R"("a\nb\nc")"},
      {"new Blob(['x'], { endings: 'other' })", "throws TypeError"},
      {"new Blob('not a sequence')", "throws TypeError"},
      {"(async () => { const b = new Blob(['0123456789']); return [await b.slice(2, 5).text(), await b.slice(-3).text(),"
       " await b.slice(5, 2).text(), await b.slice(-100, 100).text(), b.slice(0, 1, 'X/Y').type]; })()",
       R"(["234","789","","0123456789","x/y"])"},
      {"(async () => { const b = new Blob([new Uint8Array([0xEF, 0xBB, 0xBF, 0x68, 0xFF])]);"
       " const buffer = await b.arrayBuffer(); new Uint8Array(buffer)[3] = 0; return [await b.text(), buffer.byteLength]; })()",
       "[\"h\uFFFD\",5]"},
      {"(() => { const f = new File(['ab'], 'n\u00E4me.txt', { type: 'text/plain', lastModified: 42 });"
       " return [f instanceof Blob, f.name, f.size, f.type, f.lastModified, Object.prototype.toString.call(f)]; })()",
       "[true,\"n\u00E4me.txt\",2,\"text/plain\",42,\"[object File]\"]"},
      {"(() => { const before = Date.now(); const f = new File([], 'x'); return f.lastModified >= before; })()", "true"},
      {"new File(['a'])", "throws TypeError"},
      {"Object.getOwnPropertyDescriptor(Blob.prototype, 'size').get.call({})", "throws TypeError"},
  });
}

// FormData's entries: strings converted, Blobs made Files named "blob" or
// as given, set/delete/getAll, live iteration.
TEST_F(ScriptBlobTest, FormDataEntries) {
  runCases({
      {"(() => { const f = new FormData(); f.append('a', 1); f.append('b', new Blob(['x'], { type: 't/t' }));"
       " f.append('c', new File(['y'], 'y.txt'), 'renamed.txt'); f.append('a', '2');"
       " const b = f.get('b'); return [f.getAll('a'), b instanceof File, b.name, b.type, f.get('c').name, f.get('z'),"
       " f.has('c')]; })()",
       R"([["1","2"],true,"blob","t/t","renamed.txt",null,true])"},
      {"(() => { const f = new FormData(); f.append('a', '1'); f.append('b', '2'); f.append('a', '3');"
       " f.set('a', '4'); const one = [...f.entries()]; f.delete('b'); return [one, [...f.keys()], [...f.values()]]; })()",
       R"([[["a","4"],["b","2"]],["a"],["4"]])"},
      {"(() => { const f = new FormData(); f.append('a', '1'); f.append('b', '2'); f.append('c', '3'); const seen = [];"
       " for (const [k] of f) { seen.push(k); if (k === 'a') f.delete('b'); } return seen; })()",
       R"(["a","c"])"},
      {"new FormData().append('a', 'text', 'name.txt')", "throws TypeError"},
      {"new FormData().append('a')", "throws TypeError"},
      {"new FormData({})", "throws TypeError"},
      {"Object.prototype.toString.call(new FormData())", R"("[object FormData]")"},
  });
}

class ScriptBlobNetworkTest : public ScriptBridgeTest {
 protected:
  void SetUp() override {
    ScriptBridgeTest::SetUp();
    web::testing::installTestRoutes(server_, counters_);
  }
  std::string prologue() { return "const BASE = '" + server_.url("") + "';"; }

  web::testing::LocalHttpServer server_;
  web::testing::RouteCounters counters_;
};

// A FormData body is multipart/form-data with a boundary that another
// parser reads back: string entries with their line breaks as CRLF, files
// with their names and types, quotes and line breaks in names escaped;
// the author's own Content-Type wins. A Blob body carries its type.
TEST_F(ScriptBlobNetworkTest, BodiesReachTheServer) {
  runCases(
      {
          {"(async () => { const f = new FormData(); f.append('text', 'line 1\\nline 2 \u00E9');"
           " f.append('file', new Blob([new Uint8Array([0, 1, 2])]), 'bytes.bin');"
           " f.append('typed', new File(['{}'], 'a.json', { type: 'application/json' }));"
           " f.append('say \"hi\"\\r', 'x');"
           " return (await fetch(BASE + '/form', { method: 'POST', body: f })).text(); })()",
           "\"text|-|-|line 1\\r\\nline 2 \u00E9\\n"
           "file|bytes.bin|application/octet-stream|\\u0000\\u0001\\u0002\\n"
           "typed|a.json|application/json|{}\\n"
           "say %22hi%22%0D%0A|-|-|x\\n\""},
          {"(async () => { const f = new FormData(); f.append('k', 'v'); const r = new Request(BASE + '/echo',"
           " { method: 'POST', body: f }); return /^multipart\\/form-data; boundary=[-A-Za-z0-9]+$/.test("
           "r.headers.get('content-type')); })()",
           "true"},
          {"(async () => { const f = new FormData(); f.append('k', 'v');"
           " const r = await fetch(BASE + '/form', { method: 'POST', body: f, headers: { 'Content-Type': 'text/x-own' } });"
           " return r.text(); })()",
           R"("not multipart")"},
          {"(async () => { const r = await fetch(BASE + '/echo', { method: 'PUT', body: new Blob(['blob body'],"
           " { type: 'text/x-blob' }) }); const b = await r.blob(); return [b.type, await b.text()]; })()",
           R"(["text/x-blob","blob body"])"},
          {"new Promise((resolve, reject) => { const f = new FormData(); f.append('via', 'xhr');"
           " const x = new XMLHttpRequest(); x.open('POST', BASE + '/form'); x.onload = () => resolve(x.responseText);"
           " x.onerror = () => reject(new Error('xhr failed')); x.send(f); })",
           R"("via|-|-|xhr\n")"},
      },
      prologue());
}

}  // namespace
}  // namespace quorin::script::testing
