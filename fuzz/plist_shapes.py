# SPDX-License-Identifier: LGPL-2.1-or-later
"""Property lists of the shapes that break parsers: deep, wide, large and
shared, in both forms, and XML with comments, CDATA, processing
instructions and DOCTYPE declarations in every place they may stand.

Binary lists are written by hand (plistlib cannot share containers or pick
reference widths), XML by plistlib and then decorated. Used by
make_corpus.py for seeds and regression inputs.
"""
import plistlib
import random
import struct


class Binary:
    """A binary property list built object by object; objects may be
    referenced any number of times (that is how lists share)."""

    def __init__(self):
        self.objects = []  # (kind, payload)

    def _add(self, kind, payload):
        self.objects.append((kind, payload))
        return len(self.objects) - 1

    def int(self, value):
        return self._add('int', value)

    def text(self, value):
        return self._add('text', value)

    def data(self, value):
        return self._add('data', value)

    def boolean(self, value):
        return self._add('bool', value)

    def array(self, refs):
        return self._add('array', list(refs))

    def dict(self, pairs):
        return self._add('dict', list(pairs))

    def raw(self, encoded):
        """An object written as given, marker and body: nulls, reals, UIDs,
        sets and wide integers, which the kinds above do not write."""
        return self._add('raw', bytes(encoded))

    def placeholder(self):
        """An array whose references are set later (for cycles)."""
        return self._add('array', [])

    def set_refs(self, index, refs):
        self.objects[index] = ('array', list(refs))

    @staticmethod
    def _length(kind_nibble, count):
        if count < 15:
            return bytes([kind_nibble << 4 | count])
        for exp, fmt in ((0, '>B'), (1, '>H'), (2, '>I'), (3, '>Q')):
            if count < 1 << (8 << exp):
                return bytes([kind_nibble << 4 | 0xF, 0x10 | exp]) + struct.pack(fmt, count)
        raise ValueError(count)

    def bytes(self, root, ref_size=None, offset_size=None):
        n = len(self.objects)
        if ref_size is None:
            ref_size = 1 if n <= 0xFF else 2 if n <= 0xFFFF else 4
        body = bytearray(b'bplist00')
        offsets = []
        for kind, payload in self.objects:
            offsets.append(len(body))
            if kind == 'int':
                body += b'\x13' + struct.pack('>q', payload) if payload < 0 or payload > 0xFFFFFFFF else \
                    b'\x12' + struct.pack('>I', payload)
            elif kind == 'bool':
                body += b'\x09' if payload else b'\x08'
            elif kind == 'text':
                raw = payload.encode('utf-8')
                if all(c < 0x80 for c in raw):
                    body += self._length(0x5, len(raw)) + raw
                else:
                    units = payload.encode('utf-16-be')
                    body += self._length(0x6, len(units) // 2) + units
            elif kind == 'data':
                body += self._length(0x4, len(payload)) + payload
            elif kind == 'raw':
                body += payload
            elif kind == 'array':
                body += self._length(0xA, len(payload))
                for r in payload:
                    body += r.to_bytes(ref_size, 'big')
            elif kind == 'dict':
                body += self._length(0xD, len(payload))
                for k, _ in payload:
                    body += k.to_bytes(ref_size, 'big')
                for _, v in payload:
                    body += v.to_bytes(ref_size, 'big')
        table = len(body)
        if offset_size is None:
            offset_size = 1 if table <= 0xFF else 2 if table <= 0xFFFF else 4 if table <= 0xFFFFFFFF else 8
        for o in offsets:
            body += o.to_bytes(offset_size, 'big')
        body += bytes(6) + bytes([offset_size, ref_size]) + struct.pack('>QQQ', n, root, table)
        return bytes(body)


def binary_of(value):
    """A value as a real writer makes it: plistlib uniques equal scalars."""
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def xml_of(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False)


def chain(levels, leaf=7, container='array', key='Deeper', wrap_params=False):
    """`levels` containers, each holding the next one, as a binary list."""
    b = Binary()
    node = b.int(leaf)
    k = b.text(key)
    for _ in range(levels):
        node = b.array([node]) if container == 'array' else b.dict([(k, node)])
    if wrap_params:
        node = b.dict([(b.text('Params'), node)])
    return b.bytes(node)


def shared_bomb(levels, fan, wrap_params=False, ref_size=None):
    """Each container references the next `fan` times: fan**levels nodes."""
    b = Binary()
    node = b.int(1)
    for _ in range(levels):
        node = b.array([node] * fan)
    if wrap_params:
        node = b.dict([(b.text('Params'), node)])
    return b.bytes(node, ref_size=ref_size)


def cycle():
    b = Binary()
    a = b.placeholder()
    c = b.array([a])
    b.set_refs(a, [c])
    return b.bytes(a)


def xml_nested(levels, tag='array', inner=''):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">' + '<%s>' % tag * levels + inner +
            '</%s>' % tag * levels + '</plist>').encode()


def xml_hidden_closers(levels, hide='comment'):
    """Arrays whose closing tags stand where libplist does not read them: a
    pre-scan that counts them sees no depth at all, while libplist builds
    every level (and fails only at the end, freeing the tree it built)."""
    wrap = {'comment': ('<!--', '-->'), 'cdata': ('<![CDATA[', ']]>'), 'pi': ('<?x ', '?>')}[hide]
    piece = '<array>%s</array>%s' % wrap
    return ('<?xml version="1.0"?><plist version="1.0"><dict><key>FamilyID</key><integer>11</integer>'
            '<key>Deep</key>' + piece * levels + '</dict></plist>').encode()


MARKUP = ['<!-- c -->', '<!---->', '<?pi a="?>"?>', '<?x?>', '<!-- <dict> </array> -->']


def decorate(xml, seed=1, density=1.0):
    """Inserts comments and PIs between all tags, CDATA and comments inside
    texts (not data and dates: libplist 2.2 decodes only the first part of
    those), and an internal DOCTYPE subset: the same list as libplist reads it."""
    rng = random.Random(seed)
    text = xml.decode('utf-8')
    out = []
    i = 0
    in_text = None
    while i < len(text):
        j = text.find('<', i)
        if j < 0:
            out.append(text[i:])
            break
        content = text[i:j]
        if in_text and in_text not in ('data', 'date') and content and rng.random() < density:
            cut = rng.randrange(len(content) + 1)
            piece = content[:cut] + '<![CDATA[' + content[cut:].replace(']]>', ']]]]><![CDATA[>') + ']]>'
            out.append(piece.replace('<![CDATA[]]>', '') + '<!-- t -->')
        else:
            out.append(content)
        k = text.find('>', j)
        tag = text[j:k + 1]
        name = tag[1:].split()[0].strip('/>') if len(tag) > 2 else ''
        if tag.startswith('<!DOCTYPE'):
            tag = tag[:-1] + ' [ <!ENTITY e "<dict>]>"> <!ENTITY f "</dict>"> ]>'
        out.append(tag)
        if not tag.startswith('<?') and not tag.startswith('<!'):
            if tag.startswith('</'):
                in_text = None
            elif tag.endswith('/>'):
                pass
            elif name in ('key', 'string', 'integer', 'real', 'date', 'data'):
                in_text = name
        if not in_text and rng.random() < density:
            out.append(rng.choice(MARKUP))
        i = k + 1
    return ''.join(out).encode('utf-8')


def browse_reply(apps, status='BrowsingApplications'):
    return {'Status': status, 'CurrentList': [
        {'CFBundleIdentifier': 'com.example.app%d' % i, 'CFBundleName': 'App %d' % i,
         'CFBundleDisplayName': 'App %d' % i, 'Container': '/private/var/mobile/Containers/Data/%08d' % i,
         'EnvironmentVariables': {'HOME': '/h/%d' % i, 'TMPDIR': '/t/%d' % i, 'CFFIXED_USER_HOME': '/h/%d' % i},
         'GroupContainers': {'group.example.%d' % (i % 7): '/g/%d' % (i % 7)}} for i in range(apps)]}


def large_reply(min_bytes, form):
    """A Browse reply of at least `min_bytes` bytes in the given form."""
    apps = 256
    while True:
        value = browse_reply(apps)
        raw = binary_of(value) if form == 'binary' else xml_of(value)
        if len(raw) >= min_bytes:
            return raw
        apps = apps * 2 if len(raw) * 2 < min_bytes else apps + apps // 4


def size_report(categories, depth=1):
    """An asset-metrics message with `categories` categories, sizes shared."""
    def node(d):
        n = {'_PhysicalSize': 4096, '_FreeSize': 0, '_Count': 1, '_PurgeableSize': 0}
        if d > 1:
            n['Sub'] = node(d - 1)
        return n
    params = {'_PhysicalSize': 64 << 30, '_FreeSize': 20 << 30}
    for name in ['Application', 'Book', 'Data', 'VoiceMemo', 'Ringtone', 'UserData', 'Logs']:
        params[name] = node(depth)
    params['Media'] = dict(node(depth), Music=node(depth), Movie=node(depth))
    for i in range(categories):
        params['Category%d' % i] = node(depth)
    return {'Params': params}


def framed(body):
    return struct.pack('>I', len(body)) + body
