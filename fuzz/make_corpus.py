#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, well-formed example of what the target reads, so the
fuzzer starts from inputs that reach deep into the parsers. Run it from any
directory; it replaces the seeds it writes and leaves other files alone.
"""
import os
import plistlib
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'tests', 'data', 'sysinfo')


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('utf-8')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def binary(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def xml(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False)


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
