#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/: a few small, valid (and a few broken) inputs per
target, taken from the examples where there are some. Run from the repository root; the
fuzzers' own findings are never written here."""
import base64, gzip, io, os, tarfile, time, zipfile

ROOT = os.getcwd()
OUT = os.path.join(ROOT, "fuzz", "corpus")


def put(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


# JSON syntax
put("json_syntax", "object", '{"a":[1,2.5e3,-0,true,false,null,"x\\u00e9\\n"],"b":{"c":{}}}')
put("json_syntax", "broken", '{"a": [1, 2,\n  "b": }')
put("json_syntax", "config", read("examples/configs/config.json"))

# Built-in schemas and decoders: first byte picks the kind
docs = [
    (0, "examples/configs/config.json"),
    (1, "examples/configs/device.json"),
    (2, "examples/configs/resource.json"),
    (3, "examples/tests/DEMO_1.0.0/suite/suite.json"),
    (4, "examples/tests/DEMO_1.0.0/suite/host/group.json"),
    (5, "examples/tests/DEMO_1.0.0/suite/host/context_lookup/test.json"),
    (6, "examples/tests/DEMO_1.0.0/suite/state_machine.json"),
]
for kind, path in docs:
    put("json_schema_builtin", os.path.basename(path), bytes([kind]) + read(path))
    if kind < 6:
        put("config_decoders", os.path.basename(path), bytes([kind]) + read(path))

# Schemas from the input
put("json_schema_input", "userdata", read("suites/FLV2Q/userdata_schema.json") + b"\n----\n" +
    b'{"productInstallRootPath":"/opt/fl","nimbusRegion":"us-west-2"}')
put("json_schema_input", "keywords", '''{"type":"object","definitions":{"n":{"type":"integer","minimum":1,"maximum":9,"multipleOf":2}},
"properties":{"a":{"$ref":"#/definitions/n"},"b":{"type":"array","items":{"type":"string","pattern":"^x+$","minLength":1},"uniqueItems":true},
"c":{"enum":["x",1,null]},"d":{"anyOf":[{"type":"string","format":"ipv4"},{"not":{"type":"number"}}]},
"e":{"oneOf":[{"type":"boolean"},{"type":"object","required":["k"],"additionalProperties":false,"properties":{"k":{}}}]}},
"patternProperties":{"^p":{"type":"number","exclusiveMinimum":true,"minimum":0}},"dependencies":{"a":["b"]},"maxProperties":5}
----
{"a":4,"b":["x","xx"],"c":"x","d":"10.0.0.1","e":{"k":1},"p1":0.5}''')

# JSON path
doc = '{"a":{"b":[1,2.5,"x",true,null,{"k":1},{"k":"v","n":[3,4]}]},"c":"d","e":[[1],[2,3]]}'
for i, p in enumerate(["$.a.b[0]", "a.b[-1].n[1]", "$['a']['b'][*].k", "$.a.b[1:5:2]", "$.e[*][0]",
                       "$.a.b[?(@.k == 1)]", "$.a.b[?(@.k != 'v' && @.n)][0]", "$.*", "$.c[0]"]):
    put("jsonpath", "p%d" % i, p + "\n" + doc)

# Choice expressions
for i, e in enumerate(['n > 1 && s == "text"', "!(b) || $.n <= 3", "-n == -2.0e0", "'a' != \"b\"",
                       "(($.a[0] < $.n) == true) && @.o.k == 'v'", "o == o", "x > 1", "1 +", '"\\"" == s']):
    put("expression", "e%d" % i, e)

# Context references and placeholders
ctx = ('{"device":{"id":"d1","ip":"{{userData.host}}","list":["a","b"]},"devicePool":{"id":"p"},'
       '"userData":{"host":"h","ref":"!!device.id","loop":"!!userData.loop","nested":"x{{userData.ref}}y"},'
       '"testData":{"t":1},"config":{"c":true},"resource":{"r":[1]}}')
for i, p in enumerate(["userData.ref", "$.device.ip", ".userData.nested", "userData.loop",
                       "run {{device.id}} {{devicepool.id}} {{userData.host}} {{testData.t}} {{config.c}}",
                       "{{device.list}} {{resource.r}} {{missing.x}} {{device.", "device.list[1]"]):
    put("context_placeholder", "c%d" % i, p + "\n" + ctx)

# Local API request bodies
for i, b in enumerate(['{"secret":"s","uniqueId":"u","deviceId":"d","command":"ls","timeout":10}',
                       '{"secret":"s","uniqueId":"u","path":"device.id"}',
                       '{"secret":"s","uniqueId":"u","testResult":{"passed":true}}',
                       '{"Secret":"s","UNIQUEID":"u","bytes":"aGVsbG8=","devicePath":"/tmp/x"}']):
    put("request_decoder", "r%d" % i, b)

# JUnit
put("junit", "report", '''<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="x" time="3" tests="2" failures="1" errors="1" skipped="1">
  <testsuite name="G1" package="pkg" tests="3" failures="1" errors="1" skipped="1" disabled="0" time="2.5" hostname="h">
    <properties><property name="k" value="v"/></properties>
    <testcase classname="C" name="a" time="0.001"><system-out>out</system-out></testcase>
    <testcase classname="C" name="b" time="7"><failure type="Assert" message="m">boom<![CDATA[ <raw> ]]></failure></testcase>
    <testcase classname="C" name="c"><error message="e">x &amp; y</error></testcase>
    <testcase classname="C" name="d"><skipped message="s"/></testcase>
  </testsuite>
  <testsuite name="G2"/>
</testsuites>''')

# YAML: recipe, runtime configuration, a plain mapping
put("yaml", "recipe", '''---
RecipeFormatVersion: 2020-01-25
ComponentName: com.example.Hello
ComponentVersion: '1.0.0'
ComponentDescription: test
ComponentPublisher: Cumulo
ComponentConfiguration:
  DefaultConfiguration:
    Message: hi
    List: [1, "2", {a: b}]
Manifests:
  - Platform:
      os: windows
  - Platform:
      os: linux
    Lifecycle:
      Install: {Script: "echo i", RequiresPrivilege: true}
      Run: |
        sh {artifacts:path}/test.sh '{configuration:/Message}'
      Shutdown: echo bye
    Artifacts:
      - URI: coffer://bucket/key.zip
        Digest: 47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=
        Algorithm: SHA-256
        Unarchive: ZIP
''')
put("yaml", "config", '''---
system:
  rootpath: /opt/fl
  thingName: thing
  privateKeyPath: /opt/fl/privKey.key
  rootCaPath: /opt/fl/rootCA.pem
  certificateFilePath: /opt/fl/thingCert.crt
services:
  main:
    lifecycle: {}
  nimbus.fernleaf.Nucleus:
    configuration:
      nimbusRegion: us-west-2
      envStage: prod
      iotCredEndpoint: 127.0.0.1:18080
      iotDataEndpoint: 127.0.0.1:18080
      iotRoleAlias: alias
      deploymentPollingFrequencySeconds: 1
      runWithDefault:
        posixUser: u:g
''')
put("yaml", "scalars", "a: 2.4.0\nb: 2.4\nc: !!str 1\nd: null\ne: ~\nf: true\ng: 0x1F\nh: '7'\n&x i: *x\nj: [*x]\n")

# Runtime zips (stored, so the fuzzer sees the entries' bytes)
def make_zip(entries, compress=zipfile.ZIP_STORED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", compress) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 5))
            info.compress_type = compress
            z.writestr(info, data)
    return b.getvalue()

put("vetraprobe_zip", "properties", make_zip([("conf/nucleus-build.properties", "a=b\nnucleus.version=2.12.0\nx=y\n")]))
put("vetraprobe_zip", "recipe", make_zip([("lib/Fernleaf.jar", "PK"), ("conf/recipe.yaml", "ComponentName: n\nComponentVersion: 2.12.1\n")]))
put("vetraprobe_zip", "deflated", make_zip([("conf/recipe.yaml", "ComponentVersion: '2.13.0'\n" * 3)], zipfile.ZIP_DEFLATED))

# Suite archives: plain tar (the fuzzer works on the headers) and one gzip-compressed
def make_tar(members, fmt=tarfile.GNU_FORMAT):
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w", format=fmt) as t:
        for kind, name, extra, mode in members:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            info.mode = mode
            if kind == "file":
                info.size = len(extra)
                t.addfile(info, io.BytesIO(extra))
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif kind == "hard":
                info.type = tarfile.LNKTYPE
                info.linkname = extra
                t.addfile(info)
            elif kind == "sym":
                info.type = tarfile.SYMTYPE
                info.linkname = extra
                t.addfile(info)
    return b.getvalue()

suite = [("dir", "FLV2Q_2.0.0", b"", 0o777), ("dir", "FLV2Q_2.0.0/suite", b"", 0o755),
         ("file", "FLV2Q_2.0.0/suite/suite.json", b'{"id":"FLV2Q"}', 0o6777),
         ("hard", "FLV2Q_2.0.0/suite/copy.json", "FLV2Q_2.0.0/suite/suite.json", 0o644),
         ("sym", "FLV2Q_2.0.0/link", "suite/suite.json", 0o777)]
put("suite_archive", "suite.tar", make_tar(suite))
put("suite_archive", "pax.tar", make_tar(suite[:3], tarfile.PAX_FORMAT))
put("suite_archive", "escape.tar", make_tar([("file", "a/../../x", b"x", 0o644), ("sym", "l", "../..", 0o777)]))
put("suite_archive", "suite.tar.gz", gzip.compress(make_tar(suite[:3]), mtime=0))

# Shared credentials file
put("credentials", "two_profiles", "# comment\n[default]\nnimbus_access_key_id = AKID\nnimbus_secret_access_key=secret\n"
    "; other\n[ qualification ]\nNIMBUS_ACCESS_KEY_ID = Q\nnimbus_secret_access_key = S\nnimbus_session_token = T\n")
put("credentials", "broken", "[default\nkey\n")

# fernqual: device command output ("<pattern>\n<output>" for the general match)
put("fernqual_output", "java", 'openjdk version "17.0.2" 2022-01-18\nOpenJDK Runtime Environment (build 17.0.2+8)\n')
put("fernqual_output", "java_major", 'openjdk version "21" 2023-09-19\n')
put("fernqual_output", "ps", "1234 root      0:00 /opt/fernleaf/alts/current/distro/bin/loader\n56 root 0:00 grep -i loader\n")
put("fernqual_output", "details", "Component Name: com.example.HelloWorld\n    Version: 1.0.0\n    State: RUNNING\n")
put("fernqual_output", "deployment", "Deployment Id: 6a0b1c2d-0000-4000-8000-000000000000\n")
put("fernqual_output", "pattern", "State: (\\w+)\nComponent Name: x\n    State: FINISHED\n")

# Emulator requests
def req(flags, method, target, body="", headers=("Content-Type: application/json",)):
    return "%s %s %s\n%s\n\n%s" % (flags, method, target, "\n".join(headers), body)

put("emulator", "iot", req("s", "POST", "/iot/CreateThing", '{"ThingName":"t1"}') + "\n====\n" +
    req("s", "POST", "/iot/DescribeThing", '{"ThingName":"t1"}') + "\n====\n" +
    req("s", "POST", "/iot/ListThings?x=%41", '{"MaxResults":1}'))
put("emulator", "coffer", req("s", "POST", "/coffer/CreateBucket", '{"Bucket":"b"}') + "\n====\n" +
    req("s", "POST", "/coffer/PutObject", '{"Bucket":"b","Key":"k","Body":"aGk="}'))
put("emulator", "warden", req("s", "POST", "/warden/CreateRole",
    '{"RoleName":"r","AssumeRolePolicyDocument":"{\\"Statement\\":[]}"}'))
put("emulator", "unsigned", req("", "POST", "/iot/ListThings", "{}", (
    "Authorization: NIMBUS4-HMAC-SHA256 Credential=NIMBUSEMULATORKEY/20260102/us-west-2/iot/nimbus4_request, "
    "SignedHeaders=host;x-nimbus-date, Signature=00",
    "X-Nimbus-Date: 20260102T030405Z", "Host: 127.0.0.1:4566")))
put("emulator", "gateway", req("sg", "GET", "/testsuites/FLV2Q/versions?os=linux"))
put("emulator", "admin", req("", "GET", "/_emu/log") + "\n====\n" + req("", "POST", "/_emu/faults",
    '{"service":"iot","operation":"CreateThing","status":500,"code":"X"}'))
