#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ and
the kept hostile inputs into fuzz/regressions/<target>/.

Each seed is a well-formed example of what the target reads, so the fuzzer
starts from inputs that reach deep into the parsers, together with the
shapes that break parsers (plist_shapes.py): nested to the gate's limit and
beyond, wide, shared, and XML with markup everywhere. With --large DIR it
also writes seeds of about 1 MB into DIR/<target>/ (scripts/fuzz does this
into the build folder; they are not kept in the tree). Run it from any
directory; it replaces the files it writes and leaves other files alone.
"""
import argparse
import os
import plistlib
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plist_shapes as shapes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
_args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
_args.add_argument('--large', metavar='DIR', help='also write seeds of about 1 MB into DIR/<target>/')
LARGE = _args.parse_args().large
DATA = os.path.join(HERE, '..', 'tests', 'data', 'sysinfo')


def write(target, name, data, kind='corpus'):
    folder = os.path.join(LARGE or HERE, target) if kind == 'large' else os.path.join(HERE, kind, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('utf-8')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


binary = shapes.binary_of
xml = shapes.xml_of

KB = 1024
MB = 1024 * KB


# --- lockdown domains and Browse replies, in the entry's chunk encoding ---
def chunk(tag, value, repeats=None):
    body = binary(value)
    out = bytes([tag]) + struct.pack('>H', len(body)) + body
    if repeats is not None:
        out += struct.pack('>H', repeats)
    return out


default = {'DeviceName': 'Fuzz iPhone', 'SerialNumber': 'C7RJJR21F0GV', 'ModelNumber': 'MD297',
           'ProductType': 'iPhone7,2', 'ProductVersion': '7.0.4', 'UniqueDeviceID': 'aa-bb-cc',
           'FamilyID': '18', 'DeviceEnclosureColor': 'black',
           'AlbumArt': [{'FormatId': 3001, 'RenderWidth': 320, 'PixelFormat': '4C353535', 'PixelOrder': 1}],
           'ImageSpecifications': [{'FormatId': 4035, 'PixelFormat': '6A706567'}]}


def write_large_seeds():
    """Seeds of about 1 MB, for the readers that take that much."""
    reply_binary = shapes.large_reply(MB, 'binary')
    # The value-tree converters read every key byte by byte under the
    # sanitizers (whose strncmp gives only a sign), so a 1 MB reply takes
    # them ten seconds there: their seeds are a quarter of that.
    write('value_tree', 'large_xml', shapes.large_reply(256 * KB, 'xml'), 'large')
    write('value_tree', 'large_binary', shapes.large_reply(256 * KB, 'binary'), 'large')
    write('device_channel', 'large_reply', shapes.framed(reply_binary), 'large')
    write('lockdown_reply', 'large_value', binary({'Request': 'GetValue', 'Value': plistlib.loads(reply_binary)}), 'large')
    write('lockdown_reply', 'large_value_xml',
          xml({'Request': 'GetValue', 'Value': plistlib.loads(shapes.large_reply(MB, 'xml'))}), 'large')
    # The lockdown entry's chunks hold 64 KB each: Browse replies and
    # domains of nearly that size, about 1 MB in all.
    apps = 1
    while len(binary(shapes.browse_reply(apps * 2))) < 60 * KB:
        apps *= 2
    page = shapes.browse_reply(apps)
    domain = {'k%05d' % i: 'v' * 40 for i in range(1000)}
    write('lockdown', 'large_exchange', bytes([0]) + chunk(0, dict(default, **domain)) + chunk(1, domain) +
          chunk(0x80, page) * (MB // len(binary(page))) + chunk(0x80, shapes.browse_reply(1, 'Complete')), 'large')
    write('pair_record', 'large_binary', reply_binary, 'large')
    write('sysinfo_extended', 'large_decorated', shapes.decorate(shapes.large_reply(600 * KB, 'xml'), seed=11, density=0.3), 'large')
    write('asset_metrics', 'large_report', shapes.binary_of(shapes.size_report(12000)), 'large')
    # A connection's worth of comings and goings, and one message near the cap.
    churn = b''.join(struct.pack('<IIII', 16 + len(x), 1, 8, 0) + x for i in range(1200) for x in (
        xml({'MessageType': 'Attached', 'Properties': {'DeviceID': i, 'SerialNumber': '%040x' % i, 'ConnectionType': 'USB'}}),
        xml({'MessageType': 'Detached', 'DeviceID': i})))
    big = xml({'MessageType': 'Attached', 'Properties': {'DeviceID': 1, 'SerialNumber': 's' * 40, 'ConnectionType': 'USB',
                                                          'Extra': 'e' * (250 * KB)}})
    write('mux_messages', 'large_churn', churn + struct.pack('<IIII', 16 + len(big), 1, 8, 0) + big, 'large')
    # The plain reader of description lists: a plain list of about 1 MB,
    # and one whose every string holds an entity, which only libplist reads.
    plain_large = shapes.large_reply(MB, 'xml')
    write('plain_list', 'large_plain', plain_large, 'large')
    write('plain_list', 'large_with_entities', plain_large.replace(b'</string>', b'&amp;</string>'), 'large')


# With --large only those seeds are written: the corpus and the regression
# inputs are kept in the repository.
if LARGE:
    write_large_seeds()
    sys.exit(0)


def size(physical, free=0, count=0, purgeable=0):
    return {'_PhysicalSize': physical, '_FreeSize': free, '_Count': count, '_PurgeableSize': purgeable}


# --- asset metrics: binary property lists with a "Params" dictionary ---
full = {'Params': dict(size(64000000000, 20000000000), **{
    'Application': size(1000000), 'Book': size(2000), 'Data': size(3000),
    'Media': dict(size(900), Music=size(400), iTunesU=size(50), Movie=size(300),
                  HomeVideo=size(20), MusicVideo=size(30), VoiceMemo=size(7)),
    'VoiceMemo': size(70), 'Photo': dict(size(10), CameraRoll=size(500), Photo=size(600)),
    'Ringtone': size(80), 'UserData': size(90), 'Logs': size(100)})}
write('asset_metrics', 'full_report', binary(full))
write('asset_metrics', 'root_only', binary({'Params': {'_PhysicalSize': 1024, '_FreeSize': 512}}))
write('asset_metrics', 'wrong_types', binary({'Params': {
    '_PhysicalSize': 'text', '_FreeSize': 1.5, 'Book': [1, 2], '_Other': 3, 'Data': {'_Count': -4}}}))
write('asset_metrics', 'no_params', binary({'Other': {'_PhysicalSize': 1}}))
nested = {'_PhysicalSize': 1}
for i in range(12):
    nested = {'_PhysicalSize': i, 'Level': nested}
write('asset_metrics', 'nested', binary({'Params': nested}))


def libplist_quirks(null_command):
    """A report with the objects libplist reads its own way: a UTF-16 and a
    NUL-cut category key, a 16-byte size, a set, a UID, a real and a date;
    with `null_command`, a null libplist builds no tree from."""
    b = shapes.Binary()
    phys = b.text('_PhysicalSize')
    media = b.dict([(phys, b.raw(b'\x14' + (7).to_bytes(8, 'big') + (4096).to_bytes(8, 'big'))),
                    (b.text('M\u00fcsic'), b.dict([(phys, b.int(512))]))])
    params = b.dict([(phys, b.int(1 << 20)), (b.text('Media'), media),
                     (b.text('Book\0hidden'), b.dict([(phys, b.int(2048))])),
                     (b.text('Set'), b.raw(bytes([0xC1, b.int(3)]))),
                     (b.text('UID'), b.raw(b'\x80\x05')),
                     (b.text('Real'), b.raw(b'\x23' + struct.pack('>d', 1.5))),
                     (b.text('Date'), b.raw(b'\x33' + struct.pack('>d', 1e9)))])
    command = b.raw(b'\x00') if null_command else b.text('AssetMetrics')
    return b.bytes(b.dict([(b.text('Params'), params), (b.text('Command'), command)]), ref_size=1)


write('asset_metrics', 'libplist_quirks', libplist_quirks(False))
write('asset_metrics', 'null_inside', libplist_quirks(True))

# --- codec description: XML texts ---
write('sysinfo_extended', 'family_only', xml({'FamilyID': 11}))
write('sysinfo_extended', 'audio_only', xml({'FamilyID': 'x', 'AudioCodecs': {'MP3': {'Mono': True}}}))
write('sysinfo_extended', 'both', xml({'AudioCodecs': {'AAC': {'LC': {'VariableBitRate': True}}},
                                       'VideoCodecs': {'H.264': {'MaximumWidth': 720}}, 'FamilyID': 7}))
write('sysinfo_extended', 'not_a_dict', xml(['AudioCodecs', 1]))
with open(os.path.join(DATA, 'nano_7g.SysInfoExtended.plist'), 'rb') as f:
    write('sysinfo_extended', 'nano_7g', f.read())

# --- first string element ---
write('first_key_value', 'sixteen_digits', '<dict><key>FireWireGUID</key><string>000A27001B2C3D4E</string></dict>')
write('first_key_value', 'two_digits', '<string>12</string>')
write('first_key_value', 'unclosed', '<string>ABCDEFabcdef0123456789')
write('first_key_value', 'close_first', '</string><string>F00D</string>')

# --- value trees: property lists of every value type ---
tree = {'DeviceName': 'iPhone', 'WillEncrypt': True, 'Off': False, 'Minus': -5, 'Big': 2 ** 63 - 1,
        'Real': 2.5, 'Blob': b'\x00\x01\xff', 'Date': __import__('datetime').datetime(2020, 1, 2),
        'Strings': ['b', 'a', 'b'], 'Numbers': [3, 1, 3],
        'AlbumArt': [{'FormatId': 3001, 'RenderWidth': 320}, {'FormatId': 301}, {'NoId': 1}, {'FormatId': 3001}],
        'Nested': {'a': {'b': {'c': 1, 'd': [{'FormatId': 'x'}]}}}}
write('value_tree', 'every_type_binary', binary(tree))
write('value_tree', 'every_type_xml', xml(tree))
write('value_tree', 'array_root', binary([{'FormatId': 1}, 'text', 4, True, b'd', [1]]))
write('value_tree', 'data_root', xml(b'\x00' * 40))
write('value_tree', 'long_key', binary({'k' * 300: 's' * 1100, 'short': 'v'}))

# --- artwork trees, in the encoding the entry decodes ---
# Entry choices below 0xC0 index fixed key and value tables (see artwork.cpp).
KEYS = ['AlbumArt', 'ImageSpecifications', 'FormatId', 'RenderWidth', 'RenderHeight', 'PixelFormat',
        'PixelOrder', 'Crop', 'IsFaceAlbumSpecification', 'SeparateFile', 'Quality', 'Rotation',
        'BottomInset', 'LeftInset', 'RightInset', 'TopInset', 'BackColor', 'DisplayWidth', 'Interlaced',
        'AlignRowBytes', 'ColorAdjustment', 'GammaAdjustment', 'AssociatedFormat', 'RowBytesAlignment',
        'OffsetAlignment', '']
VALUES = ['32767579', '42353635', '4C353635', '4C353535', '6A706567', '79343230', '4c353635', '0', '1', '-1',
          '258', '2.2', 'nan', 'inf', '-inf', '1e309', '4294967295', '4294967296', '2147483647',
          '-2147483648', '9223372036854775808', ' 12', '12 ', '+7', '0x10', '', '3001', '301', '901', '1010']


def leaf(value):
    return bytes([VALUES.index(value), 0])


def fmt(pairs):
    out = bytes([VALUES.index(''), len(pairs)])
    for k, v in pairs:
        out += bytes([KEYS.index(k)]) + leaf(v)
    return out


def art_node(formats):
    out = bytes([VALUES.index(''), len(formats)])
    for fid, pairs in formats:
        out += bytes([0xC1, len(fid)]) + fid.encode() + fmt(pairs)
    return out


cover = art_node([('3001', [('FormatId', '3001'), ('RenderWidth', '258'), ('PixelFormat', '4C353535'),
                            ('PixelOrder', '1'), ('BackColor', '258'), ('GammaAdjustment', '2.2')]),
                  ('301', [('FormatId', '301'), ('PixelFormat', '6A706567'), ('Quality', '-1')]),
                  ('901', [('PixelFormat', '4c353635'), ('Crop', '1'), ('Rotation', '2147483647')])])
photo = art_node([('1010', [('FormatId', '1010'), ('PixelFormat', '32767579'), ('Interlaced', '1')])])
write('artwork_formats', 'cover_and_photo',
      bytes([2, KEYS.index('AlbumArt')]) + cover + bytes([KEYS.index('ImageSpecifications')]) + photo)
write('artwork_formats', 'cover_only', bytes([1, KEYS.index('AlbumArt')]) + cover)
write('artwork_formats', 'empty_nodes', bytes([2, 0, VALUES.index(''), 0, 1, VALUES.index(''), 0]))


# --- lockdown domains and Browse replies (chunk and default are above) ---
app = {'CFBundleIdentifier': 'com.example.app', 'CFBundleName': 'App', 'CFBundleDisplayName': 'App',
       'Container': '/var/mobile/app', 'EnvironmentVariables': {'HOME': '/h', 'TMPDIR': '/t', 'X': 'y'},
       'GroupContainers': {'group.a': '/g', 'group.b': '', '': '/x'}}
browsing = {'Status': 'BrowsingApplications', 'CurrentList': [app, {'CFBundleName': 'no id'}]}
complete = {'Status': 'Complete', 'CurrentList': [dict(app, CFBundleIdentifier='com.example.other')]}
write('lockdown', 'device_and_apps', bytes([0]) + chunk(0, default) +
      chunk(7, {'BatteryCurrentCapacity': 80, 'DeviceName': 'battery wins'}) +
      chunk(10, {'WillEncrypt': True}) + chunk(11, {'Contacts': {'DisableTethered': 1}}) +
      chunk(12, {'Contacts': {'AccountNames': ['Local'], 'Sources': ['iCloud']}}) +
      chunk(2, {'LibraryID': 'abc'}) + chunk(0x80, browsing) + chunk(0x80, complete))
write('lockdown', 'endless_browsing', bytes([0]) + chunk(0, default) + chunk(0xC0, browsing, 5999))
write('lockdown', 'no_installation_proxy', bytes([1]) + chunk(0, {'DeviceName': 'x', 'Nested': {'a': [1, 'b']}}))


# --- SCSI pages: flags, then (code, kind, bytes) records ---
def page(code, payload):
    return bytes([0, code, 0, len(payload)]) + payload


with open(os.path.join(DATA, 'shuffle_4g.SysInfoExtended.plist'), 'rb') as f:
    text = f.read()[:1200]
pieces = [text[i:i + 251] for i in range(0, len(text), 251)]
codes = list(range(0xFF, 0xFF - len(pieces), -1))
scsi = bytes([0]) + bytes([0xC0, 4 + len(codes)]) + page(0xC0, bytes(codes))
for code, piece in zip(codes, pieces):
    scsi += bytes([code, 4 + len(piece)]) + page(code, piece)
write('scsi_pages', 'text_in_pages', scsi)
write('scsi_pages', 'failing_page', bytes([0, 0xC0, 7]) + page(0xC0, b'\xfe\xfd\xfc') +
      bytes([0xFE, 9]) + page(0xFE, b'<plist>') + bytes([0xFD, 0xF8]) + bytes([0xFC, 6]) + page(0xFC, b'xy'))
write('scsi_pages', 'long_list', bytes([0, 0xC0, 0xEF]) + page(0xC0, bytes(range(251))) + bytes(44))
write('scsi_pages', 'locked', bytes([0x81, 0xC0, 5]) + page(0xC0, b'\x01'))


# --- file helpers: contents, info pairs, flags and two paths ---
def helpers(contents, pairs, flags, path, other):
    out = struct.pack('>H', len(contents)) + contents + bytes([len(pairs)])
    for k, v in pairs:
        out += bytes(k) + bytes(v)
    return out + bytes([flags, len(path)]) + path + bytes([len(other)]) + other


write('file_helpers', 'plain_file', helpers(b'JPEGDATA', [], 0, b'/file', b'/renamed'))
write('file_helpers', 'larger_claim', helpers(b'JPEGDATA', [([0], [9])], 0, b'/', b'/file'))
write('file_helpers', 'unparsable_size', helpers(b'abc', [([0], [11]), ([0], [2])], 0, b'/nope', b'//file/'))
write('file_helpers', 'open_fails', helpers(b'abc', [], 1, b'', b'/file'))


# --- disk descriptions: shape byte, 16-bit length, SysInfoExtended, SysInfo ---
def volume(extended=b'', sysinfo=b'', shape=0):
    return bytes([shape]) + struct.pack('>H', len(extended)) + extended + sysinfo


for name in ('classic_6g', 'nano_7g', 'shuffle_4g'):
    with open(os.path.join(DATA, name + '.SysInfoExtended.plist'), 'rb') as f:
        write('disk_description', name, volume(f.read(), shape=2))
with open(os.path.join(DATA, 'photo_4g.SysInfo.txt'), 'rb') as f:
    photo_text = f.read()
write('disk_description', 'photo_4g', volume(sysinfo=photo_text, shape=1))
write('disk_description', 'binary_and_text', volume(binary({'SerialNumber': 'X1', 'VisibleBuildID': '1.0'}), photo_text))
write('disk_description', 'folder_and_text', volume(sysinfo=b'visibleBuildID: 0x1 (2.0)\n', shape=4))

# --- the plain reader of description lists: texts as a volume's file ---
def plain(body, prolog=b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
          b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n'):
    return prolog + b'<dict>\n' + body + b'\n</dict>\n</plist>\n'


def plain_nested(levels):
    return plain(b'<key>n</key><dict>' * (levels - 1) + b'<key>leaf</key><string>x</string>' + b'</dict>' * (levels - 1))


for name in ('classic_6g', 'nano_7g', 'shuffle_4g'):
    with open(os.path.join(DATA, name + '.SysInfoExtended.plist'), 'rb') as f:
        real = f.read()
    write('plain_list', name, real)
    write('plain_list', name + '_crlf_tabs', real.replace(b'\n', b'\r\n').replace(b'  ', b'\t'))
    write('plain_list', name + '_decorated', shapes.decorate(real, seed=5, density=0.3))
    write('plain_list', name + '_entity', real.replace(b'</string>', b' &amp; &#233;</string>', 1))
    write('plain_list', name + '_key_twice', real.replace(b'<dict>', b'<dict><key>FamilyID</key><integer>1</integer>', 1))
write('plain_list', 'every_kind', plain(
    b'<key>Name</key><string> Pocket \xc3\xa9 "q" a>b \r\n</string><key>Empty</key><string></string>'
    b'<key></key><string>empty key</string><key>' + b'k' * 300 + b'</key><string>long key</string>'
    b'<key>Zero</key><integer>0</integer><key>Minus</key><integer>-5</integer>'
    b'<key>Wrapped</key><integer>18446744073709551615</integer><key>Least</key><integer>-9223372036854775808</integer>'
    b'<key>Real</key><real>2.9</real><key>Exp</key><real>-2.9E-3</real><key>Huge</key><real>1e300</real>'
    b'<key>Yes</key><true/><key>No</key><false/><key>Blob</key><data>\n\tAAEC\r\n /w==\n</data>'
    b'<key>Two</key><data>AAE=</data><key>D</key><dict/><key>A</key><array/>'
    b'<key>Set</key><array><string>b</string><key>a</key><integer>7</integer><true/><data>AA==</data>'
    b'<array><string>deep</string></array><dict><key>FormatId</key><integer>3</integer></dict></array>'))
write('plain_list', 'unusual_numbers', plain(
    b'<key>a</key><integer>010</integer><key>b</key><integer>0x10</integer><key>c</key><integer>+5</integer>'
    b'<key>d</key><integer>18446744073709551616</integer><key>e</key><integer> 5 </integer>'
    b'<key>f</key><real>.5</real><key>g</key><real>0x1p3</real><key>h</key><real>inf</real>'
    b'<key>i</key><data>AB==</data><key>j</key><data>AAA</data><key>k</key><data></data>'))
write('plain_list', 'unusual_markup', plain(
    b'<key>a</key><string/><key>b</key><dict id="1"/><key>c</key><string >v</string ><key>d</key><key>e</key>'
    b'<key>f</key><date>2020-01-01T00:00:00Z</date><?pi x?><key>g</key><string><![CDATA[<v>]]></string>'))
write('plain_list', 'nested_at_bound', plain_nested(32))
write('plain_list', 'nested_beyond_bound', plain_nested(33))
write('plain_list', 'wide_dict', xml({'k%05d' % i: i for i in range(3000)}))
write('plain_list', 'wide_array', xml({'a': ['s%d' % i for i in range(3000)]}))
write('plain_list', 'no_prolog', b'<plist version="1.0"><dict><key>k</key><string>v</string></dict></plist>')
write('plain_list', 'after_the_list', plain(b'<key>k</key><string>v</string>') + b'<junk>')

# --- the shapes that break parsers, for every property-list reader ---
LIMIT = 1024  # the gate's nesting limit

# Asset metrics (binary).
write('asset_metrics', 'deep_at_limit', shapes.chain(LIMIT - 1, container='dict', wrap_params=True))
write('asset_metrics', 'deep_beyond_limit', shapes.chain(LIMIT + 1, container='dict', wrap_params=True))
write('asset_metrics', 'uniqued_report', shapes.binary_of(shapes.size_report(40, depth=3)))
write('asset_metrics', 'wide_report', shapes.binary_of(shapes.size_report(2000)))
write('asset_metrics', 'shared_within_limits', shapes.shared_bomb(15, 2, wrap_params=True))
write('asset_metrics', 'shared_beyond_limits', shapes.shared_bomb(6, 14, wrap_params=True))
write('asset_metrics', 'cycle', shapes.cycle())

# Codec description (XML).
with open(os.path.join(DATA, 'nano_7g.SysInfoExtended.plist'), 'rb') as f:
    nano = f.read()
write('sysinfo_extended', 'nano_7g_decorated', shapes.decorate(nano, seed=7))
write('sysinfo_extended', 'nano_7g_sparse_markup', shapes.decorate(nano, seed=8, density=0.2))
write('sysinfo_extended', 'deep_at_limit', shapes.xml_nested(LIMIT - 1, 'dict', '<key>FamilyID</key><integer>11</integer>'))
for hide in ('comment', 'cdata', 'pi'):
    write('sysinfo_extended', 'closers_hidden_in_' + hide, shapes.xml_hidden_closers(1100, hide))
write('sysinfo_extended', 'quoted_pi_end', b'<?xml version="1.0"?><?pi "?><!--" ?><plist version="1.0">' +
      b'<array>' * 1100 + b'</array>' * 1100 + b'</plist><!-- -->')
write('sysinfo_extended', 'wide', shapes.xml_of({'AudioCodecs': {'C%d' % i: {'Mono': True} for i in range(3000)}}))

# Value trees (both forms: what lockdown and the device channel deliver).
shared_dict = shapes.Binary()
fmt = shared_dict.dict([(shared_dict.text('FormatId'), shared_dict.int(3001)),
                        (shared_dict.text('RenderWidth'), shared_dict.int(320))])
write('value_tree', 'shared_container', shared_dict.bytes(shared_dict.dict([
    (shared_dict.text('AlbumArt'), shared_dict.array([fmt] * 50)),
    (shared_dict.text('ImageSpecifications'), shared_dict.array([fmt, fmt]))])))
write('value_tree', 'every_type_decorated', shapes.decorate(xml(tree), seed=3))
write('value_tree', 'deep_at_limit_binary', shapes.chain(LIMIT, container='dict'))
write('value_tree', 'deep_at_limit_xml', shapes.xml_nested(LIMIT))
write('value_tree', 'wide_array', binary(list(range(20000))))
write('value_tree', 'wide_dict_xml', xml({'k%05d' % i: i for i in range(5000)}))

# Device channel: streams of framed messages.
notification = xml({'Command': 'RelayNotification', 'Name': 'com.apple.itunes-mobdev.syncWillStart'})
write('device_channel', 'notification_and_replies', shapes.framed(xml(default)) + shapes.framed(notification) +
      shapes.framed(binary(shapes.browse_reply(3))) + shapes.framed(binary(shapes.browse_reply(2, 'Complete'))))
write('device_channel', 'decorated_replies', shapes.framed(shapes.decorate(xml(default), seed=5)) +
      shapes.framed(shapes.decorate(xml(shapes.browse_reply(2, 'Complete')), seed=6)))
write('device_channel', 'empty_and_truncated', bytes(4) + shapes.framed(notification)[:-3])
write('device_channel', 'deep_and_shared', shapes.framed(shapes.chain(LIMIT - 2, container='dict')) +
      shapes.framed(shapes.shared_bomb(15, 2)) + shapes.framed(shapes.xml_nested(LIMIT + 1)) +
      shapes.framed(binary(shapes.browse_reply(1, 'Complete'))))

# Pair records (both forms).
record = {'DeviceCertificate': b'-----BEGIN CERTIFICATE-----\n' + b'A' * 900, 'HostCertificate': b'B' * 900,
          'RootCertificate': b'C' * 900, 'HostPrivateKey': b'D' * 1600, 'RootPrivateKey': b'E' * 1600,
          'HostID': '3F2B1C1E-93C9-4D2C-9D8E-6E1A2B3C4D5E', 'SystemBUID': '1A2B3C4D-0000-1111-2222-333344445555',
          'WiFiMACAddress': 'aa:bb:cc:dd:ee:ff', 'EscrowBag': b'F' * 200}
write('pair_record', 'record_binary', binary(record))
write('pair_record', 'record_xml', xml(record))
write('pair_record', 'record_decorated', shapes.decorate(xml(record), seed=9))
write('pair_record', 'deep_at_limit', shapes.chain(LIMIT))
write('pair_record', 'shared_beyond_limits', shapes.shared_bomb(10, 11))
write('disk_description', 'deep_beyond_limit', volume(shapes.xml_nested(LIMIT + 1), photo_text))
write('disk_description', 'shared_beyond_limits', volume(shapes.shared_bomb(6, 14), photo_text))

# Lockdown domains and Browse replies that share and nest (chunks hold 64 KB).
write('lockdown', 'shared_and_deep', bytes([0]) + chunk(0, default) +
      chunk(1, plistlib.loads(shapes.chain(200, container='dict'))) +
      chunk(0x80, shapes.browse_reply(20)) + chunk(0x80, shapes.browse_reply(1, 'Complete')))

# Lockdown replies, one body each: every request's reply as lockdownd gives
# it, the items of every type or missing, failures old (Result) and new
# (Error), replies that are no dictionary, deep and shared.
replies = {
    'query_type': {'Request': 'QueryType', 'Type': 'com.apple.mobile.lockdown'},
    'get_value': {'Request': 'GetValue', 'Result': 'Success', 'Key': 'ProductVersion', 'Value': '7.0.4'},
    'get_value_domain': {'Request': 'GetValue', 'Domain': 'com.apple.disk_usage', 'Value': default},
    'get_value_without_value': {'Request': 'GetValue'},
    'get_value_prohibited': {'Request': 'GetValue', 'Error': 'GetProhibited', 'Key': 'DeviceName'},
    'set_value': {'Request': 'SetValue', 'Result': 'Success'},
    'validate_pair_refused': {'Request': 'ValidatePair', 'Error': 'InvalidHostID'},
    'validate_pair_old_failure': {'Request': 'ValidatePair', 'Result': 'Failure', 'Error': 'PasswordProtected'},
    'start_session_ssl': {'Request': 'StartSession', 'SessionID': '8A7B6C5D-0000-1111-2222-333344445555',
                          'EnableSessionSSL': True},
    'start_session_without_id': {'Request': 'StartSession', 'EnableSessionSSL': 1, 'SessionID': ['x']},
    'stop_session': {'Request': 'StopSession', 'Result': 'Success'},
    'start_service': {'Request': 'StartService', 'Service': 'com.apple.afc', 'Port': 49152,
                      'EnableServiceSSL': False},
    'start_service_ssl': {'Request': 'StartService', 'Port': 65535, 'EnableServiceSSL': True},
    'start_service_port_past_16_bits': {'Request': 'StartService', 'Port': 65536 + 62078},
    'start_service_port_of_other_types': {'Request': 'StartService', 'Port': '62078', 'EnableServiceSSL': 'yes'},
    'start_service_limit': {'Request': 'StartService', 'Error': 'ServiceLimit'},
    'result_of_other_types': {'Request': 'GetValue', 'Result': True, 'Error': 7, 'Value': 1.5},
    'echo_of_other_types': {'Request': ['GetValue'], 'Result': 'Success', 'Value': b'\x00\xff'},
    'unknown_error': {'Request': 'StartService', 'Error': 'NoSuchError', 'Port': 1},
    'get_value_for_another_key': {'Request': 'GetValue', 'Key': 'DeviceName', 'Value': 'Other'},
    'get_value_for_another_domain': {'Request': 'GetValue', 'Domain': 'com.apple.mobile.battery',
                                     'Value': {'BatteryCurrentCapacity': 80}},
    'get_value_names_of_other_types': {'Request': 'GetValue', 'Domain': ['x'], 'Key': 7, 'Value': 1},
}
for name, reply in replies.items():
    write('lockdown_reply', name, (xml if len(name) % 2 else binary)(reply))
write('lockdown_reply', 'array_reply', binary(['Request', 'GetValue', 'Value', 1]))
write('lockdown_reply', 'text_reply', xml('Success'))
write('lockdown_reply', 'empty_body', b'')
write('lockdown_reply', 'decorated_session', shapes.decorate(xml(replies['start_session_ssl']), seed=12))
deep = shapes.Binary()
value = deep.int(7)
for _ in range(LIMIT - 2):
    value = deep.array([value])
write('lockdown_reply', 'value_deep_at_limit', deep.bytes(deep.dict([
    (deep.text('Request'), deep.text('GetValue')), (deep.text('Value'), value)])))
shared = shapes.Binary()
value = shared.text('x')
for _ in range(7):
    value = shared.array([value] * 14)
write('lockdown_reply', 'value_shared_beyond_limits', shared.bytes(shared.dict([
    (shared.text('Request'), shared.text('GetValue')), (shared.text('Value'), value)])))
write('lockdown_reply', 'value_wide', binary({'Request': 'GetValue', 'Value': {'k%05d' % i: i for i in range(5000)}}))


# --- usbmuxd's packets on a Listen connection: header, then a list ---
def mux(body, tag=0, message=8, version=1):
    if not isinstance(body, bytes):
        body = xml(body)
    return struct.pack('<IIII', 16 + len(body), version, message, tag) + body


def mux_attached(handle, serial, kind='USB', **more):
    props = dict({'DeviceID': handle, 'ProductID': 0x12a8, 'SerialNumber': serial, 'ConnectionType': kind}, **more)
    return mux({'MessageType': 'Attached', 'DeviceID': handle, 'Properties': props})


mux_result = mux({'MessageType': 'Result', 'Number': 0}, tag=1)
write('mux_messages', 'session', mux_result + mux_attached(3, '00008030-001a2b3c4d5e6f70') +
      mux({'MessageType': 'Paired', 'DeviceID': 3}) + mux({'MessageType': 'Detached', 'DeviceID': 3}))
write('mux_messages', 'identifiers', mux_attached(4, '00008030001A2B3C4D5E6F70') + mux_attached(5, 'f' * 40) +
      mux_attached(6, 'a' * 60) + mux_attached(6, 'b' * 40) + mux_attached(7, ''))
write('mux_messages', 'network', mux_attached(8, 'w' * 40, 'Network', NetworkAddress=b'\x10\x02\x00\x00\x7f\x00\x00\x01') +
      mux_attached(9, 'x' * 40, 'Network') + mux_attached(10, 'y' * 40, 'Network', NetworkAddress=b'\x00'))
write('mux_messages', 'binary_and_odd', mux(binary({'MessageType': 'Attached', 'Properties': {
    'DeviceID': 11, 'SerialNumber': 'z' * 40, 'ConnectionType': 'USB'}})) + mux(b'', message=4) +
      mux({'MessageType': 'Detached', 'DeviceID': 'eleven'}) + mux({'Other': 1}) + mux(b'garbage'))
write('mux_messages', 'beyond_the_cap', mux_result + struct.pack('<IIII', 0xFFFFFF00, 1, 8, 0))
write('mux_messages', 'deep_at_limit', mux(shapes.xml_nested(LIMIT, 'array')))
write('mux_messages', 'deep_beyond_limit', mux(shapes.xml_nested(LIMIT + 1, 'array')))
write('mux_messages', 'shared', mux(shapes.shared_bomb(8, 14)))
write('mux_messages', 'wide', mux({'MessageType': 'Attached', 'Properties': dict(
    {'DeviceID': 12, 'SerialNumber': 'q' * 40, 'ConnectionType': 'USB'}, **{'k%05d' % i: i for i in range(3000)})}))

# The hostile inputs that once crashed or exhausted a reader, kept as they
# were found (sizes as the readers met them).
write('sysinfo_extended', 'closers_hidden_in_comments_159000_deep_3_5MB',
      shapes.xml_hidden_closers(159000), 'regressions')
write('asset_metrics', 'shared_references_186_bytes', shapes.shared_bomb(8, 14, wrap_params=True), 'regressions')
write('asset_metrics', 'nested_120000_deep_1MB', shapes.chain(120000, wrap_params=True), 'regressions')
write('asset_metrics', 'nested_80000_deep', shapes.chain(80000, wrap_params=True), 'regressions')
browse_bomb = shapes.Binary()
inner = browse_bomb.dict([(browse_bomb.text('CFBundleIdentifier'), browse_bomb.text('x'))])
for _ in range(7):
    inner = browse_bomb.array([inner] * 14)
write('device_channel', 'browse_reply_shared_references', shapes.framed(browse_bomb.bytes(browse_bomb.dict([
    (browse_bomb.text('Status'), browse_bomb.text('BrowsingApplications')),
    (browse_bomb.text('CurrentList'), inner)]))), 'regressions')
write('device_channel', 'browse_reply_nested_120000_deep', shapes.framed(shapes.chain(120000)), 'regressions')
write('device_channel', 'notification_xml_200000_deep_3MB', shapes.framed(shapes.xml_nested(200000)), 'regressions')
# Arrays read by index took time in the square of their length (libplist
# keeps a parsed array as a list without an index): 120000 numbers took the
# value-tree converters half a minute under the sanitizers, and an
# application list as long kept the Browse reader as long.
write('value_tree', 'array_of_120000_numbers', binary(list(range(120000))), 'regressions')
write('device_channel', 'browse_reply_of_100000_elements',
      shapes.framed(binary({'Status': 'Complete', 'CurrentList': list(range(100000))})), 'regressions')
write('pair_record', 'shared_references', shapes.shared_bomb(8, 14), 'regressions')
write('pair_record', 'nested_xml_200000_deep', shapes.xml_nested(200000, 'dict'), 'regressions')
