// SPDX-License-Identifier: LGPL-2.1-or-later
// The built-in artwork format tables, each ended by kArtworkFormatEnd, and the
// generation-to-table capability rows, ended by a GEN_UNKNOWN row.
#include "artwork/artwork_tables.h"

namespace artwork {

const _ArtworkFormat ipad_photo_info_4_3[] = {
    artworkFormat(901, 132, 132, PIXEL_FORMAT_L555, 0, true, true),
    artworkFormat(3034, 55, 55, PIXEL_FORMAT_L555, 8192, true, false),
    artworkFormat(3039, 160, 120, PIXEL_FORMAT_L555, 40960, false, false),
    artworkFormat(3041, 79, 79, PIXEL_FORMAT_L555, 0, true, false),
    artworkFormat(4040, 166, 166, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4031, 120, 120, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4032, 32, 32, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4035, 0, 0, PIXEL_FORMAT_JPEG, 0, true, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_mobile_1_cover_art_info[] = {
    artworkFormat(2002, 50, 50, PIXEL_FORMAT_B565, 0, false, false),
    artworkFormat(2003, 150, 150, PIXEL_FORMAT_B565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipad_photo_info[] = {
    artworkFormat(3004, 56, 55, PIXEL_FORMAT_L555, 0, true, false),
    artworkFormat(3009, 160, 120, PIXEL_FORMAT_L555, 0, true, false),
    artworkFormat(3011, 80, 79, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4001, 120, 120, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4002, 32, 32, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4005, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat iphone6_photo_info[] = {
    artworkFormat(4031, 120, 120, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(3141, 158, 158, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4131, 240, 240, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4035, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat iphone5_photo_info[] = {
    artworkFormat(4031, 120, 120, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(3141, 158, 158, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4131, 240, 240, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4035, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_touch_4_cover_art_info[] = {
    artworkFormat(3101, 512, 512, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false),
    artworkFormat(3102, 256, 256, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat iphone4_photo_info_4_3_0[] = {
    artworkFormat(3143, 112, 110, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(3039, 160, 120, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(3141, 160, 158, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4035, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat iphone4_photo_info[] = {
    artworkFormat(3009, 160, 120, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(3111, 160, 158, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(4005, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_touch_1_photo_info[] = {
    artworkFormat(3004, 56, 55, PIXEL_FORMAT_L555, 8192, true, false),
    artworkFormat(3011, 80, 79, PIXEL_FORMAT_L555, 0, true, false),
    artworkFormat(3009, 160, 120, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(3008, 640, 480, PIXEL_FORMAT_L555, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_touch_1_cover_art_info[] = {
    artworkFormat(3001, 256, 256, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false),
    artworkFormat(3002, 128, 128, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false),
    artworkFormat(3003, 64, 64, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false),
    artworkFormat(3005, 320, 320, PIXEL_FORMAT_L555, 0, false, false),
    artworkFormat(3006, 56, 56, PIXEL_FORMAT_L555, 8192, false, false),
    artworkFormat(3007, 88, 88, PIXEL_FORMAT_L555, 16384, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano7g_photo_info[] = {
    artworkFormat(1007, 480, 864, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1005, 80, 80, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano7g_cover_art_info[] = {
    artworkFormat(1016, 57, 57, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1013, 50, 50, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1015, 58, 58, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1010, 240, 240, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano6g_photo_info[] = {
    artworkFormat(1092, 80, 80, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1093, 512, 512, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano6g_cover_art_info[] = {
    artworkFormat(1085, 88, 88, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1073, 240, 240, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1074, 50, 50, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1089, 58, 58, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano5g_photo_info[] = {
    artworkFormat(1087, 384, 384, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1079, 80, 80, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1066, 64, 64, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano5g_cover_art_info[] = {
    artworkFormat(1056, 128, 128, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1078, 80, 80, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1073, 240, 240, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1074, 50, 50, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano4g_photo_info[] = {
    artworkFormat(1024, 320, 240, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1066, 64, 64, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1079, 80, 80, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1083, 240, 320, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano4g_cover_art_info[] = {
    artworkFormat(1055, 128, 128, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1068, 128, 128, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1071, 240, 240, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1074, 50, 50, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1078, 80, 80, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1084, 240, 240, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_classic_1_photo_info[] = {
    artworkFormat(1067, 720, 480, PIXEL_FORMAT_Y420, 0, false, false),
    artworkFormat(1024, 320, 240, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1066, 64, 64, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_classic_1_cover_art_info[] = {
    artworkFormat(1061, 56, 56, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1055, 128, 128, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1068, 128, 128, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1060, 320, 320, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano_photo_info[] = {
    artworkFormat(1032, 42, 37, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1023, 176, 132, PIXEL_FORMAT_B565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_nano_cover_art_info[] = {
    artworkFormat(1031, 42, 42, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1027, 100, 100, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_video_photo_info[] = {
    artworkFormat(1036, 50, 41, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1015, 130, 88, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1024, 320, 240, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1019, 720, 480, PIXEL_FORMAT_2VUY, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_video_cover_art_info[] = {
    artworkFormat(1028, 100, 100, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1029, 200, 200, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_photo_photo_info[] = {
    artworkFormat(1009, 42, 30, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1015, 130, 88, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1013, 220, 176, PIXEL_FORMAT_7, 0, false, false),
    artworkFormat(1019, 720, 480, PIXEL_FORMAT_2VUY, 0, false, false),
    kArtworkFormatEnd,
};

const _ArtworkFormat ipod_photo_cover_art_info[] = {
    artworkFormat(1017, 56, 56, PIXEL_FORMAT_L565, 0, false, false),
    artworkFormat(1016, 140, 140, PIXEL_FORMAT_L565, 0, false, false),
    kArtworkFormatEnd,
};

const ArtworkCapability ipod_artwork_capabilities[] = {
    {GEN_PHOTO, ipod_photo_cover_art_info, ipod_photo_photo_info},
    {GEN_VIDEO_1, ipod_video_cover_art_info, ipod_video_photo_info},
    {GEN_VIDEO_2, ipod_video_cover_art_info, ipod_video_photo_info},
    {GEN_NANO_1, ipod_nano_cover_art_info, ipod_nano_photo_info},
    {GEN_NANO_2, ipod_nano_cover_art_info, ipod_nano_photo_info},
    {GEN_NANO_3, ipod_classic_1_cover_art_info, ipod_classic_1_photo_info},
    {GEN_NANO_4, ipod_nano4g_cover_art_info, ipod_nano4g_photo_info},
    {GEN_NANO_5, ipod_nano5g_cover_art_info, ipod_nano5g_photo_info},
    {GEN_NANO_6, ipod_nano6g_cover_art_info, ipod_nano6g_photo_info},
    {GEN_NANO_7, ipod_nano7g_cover_art_info, ipod_nano7g_photo_info},
    {GEN_CLASSIC_1, ipod_classic_1_cover_art_info, ipod_classic_1_photo_info},
    {GEN_CLASSIC_2, ipod_classic_1_cover_art_info, ipod_classic_1_photo_info},
    {GEN_CLASSIC_3, ipod_classic_1_cover_art_info, ipod_classic_1_photo_info},
    {GEN_TOUCH_1, ipod_touch_1_cover_art_info, ipod_touch_1_photo_info},
    {GEN_TOUCH_2, ipod_touch_1_cover_art_info, ipod_touch_1_photo_info},
    {GEN_TOUCH_3, ipod_touch_1_cover_art_info, ipod_touch_1_photo_info},
    {GEN_TOUCH_4, ipod_touch_1_cover_art_info, iphone4_photo_info},
    {GEN_TOUCH_6, ipod_touch_1_cover_art_info, iphone4_photo_info_4_3_0},
    {GEN_IPHONE_1, ipod_touch_1_cover_art_info, ipod_touch_1_photo_info},
    {GEN_IPHONE_4, ipod_touch_4_cover_art_info, iphone4_photo_info},
    {GEN_IPHONE_4S, ipod_touch_4_cover_art_info, iphone4_photo_info},
    {GEN_IPHONE_5, ipod_touch_4_cover_art_info, iphone5_photo_info},
    {GEN_IPHONE_5C, ipod_touch_4_cover_art_info, iphone5_photo_info},
    {GEN_IPHONE_5S, ipod_touch_4_cover_art_info, iphone5_photo_info},
    {GEN_IPHONE_6, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_6_PLUS, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_6S, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_6S_PLUS, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_SE, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_7, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_7_PLUS, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_8, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_8_PLUS, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_X, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_XR, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_XS, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPHONE_XS_MAX, ipod_touch_4_cover_art_info, iphone6_photo_info},
    {GEN_IPAD_1, ipod_touch_1_cover_art_info, ipad_photo_info},
    {GEN_IPAD_2, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_3, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_MINI_1, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_4, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_AIR_1, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_AIR_2, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_MINI_2, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_MINI_3, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_MINI_4, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_PRO_1, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_5, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_6, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_IPAD_PRO_2, ipad_photo_info_4_3, ipad_photo_info_4_3},
    {GEN_MOBILE_PHONE, ipod_mobile_1_cover_art_info, nullptr},
    {GEN_UNKNOWN, nullptr, nullptr},
};

}  // namespace artwork
