// PENDING(knowledge): placeholders so the library links while the device
// knowledge (generations, names, media kinds, capabilities, storage, artwork)
// is being written. Every function here moves to its own unit and this file
// is deleted.
#include <zephlin/ipod.h>

// Fixed answers to questions about a device's generation, artwork, storage and capabilities. The
// functions ask neither the device nor its files, so every model gets the same results. Sizes are
// 0, lists and names are empty, and support queries say no, apart from isSupportConcent.
// isIPhoneFamily alone depends on the object, through m_deviceType.
QMap<IpodGeneration, QList<IIPod::DeviceMediaType> > IPod::m_mapDeviceMediaSupport;
void IPod::fillMediaSupportTable() {}
QString IPod::getGenerationName() { return QString(); }
QString IPod::getInfo4Feedback() { return QString(); }
uint64_t IPod::getECID() { return 0; }
int IPod::getChecksumType() { return 0; }
// Code that branches on the generation takes the GEN_REGULAR_1 path for every device.
IpodGeneration IPod::getGeneration() { return GEN_REGULAR_1; }
QList<_ArtworkFormat const*> IPod::getSupportPhotoArtworkFmts() { return {}; }
QList<_ArtworkFormat const*> IPod::getSupportCovrArtworkFmts() { return {}; }
double IPod::getUsedAppSpaceKB() { return 0; }
double IPod::getUsedDataSpaceKB() { return 0; }
double IPod::getUsedUserDataSpaceKB() { return 0; }
double IPod::getUsedLogsSpaceKB() { return 0; }
double IPod::getUsedAudioSpaceKB() { return 0; }
double IPod::getUsedVideoSpaceKB() { return 0; }
double IPod::getUsedPhotoSpaceKB() { return 0; }
double IPod::getUsedBookSpaceKB() { return 0; }
double IPod::getUsedTotalSpaceKB() { return 0; }
double IPod::getUsedFreeSpaceKB() { return 0; }
bool IPod::isSupportPhoto() { return false; }
// The argument is ignored and m_mapDeviceMediaSupport is not consulted.
bool IPod::isSupportMediaType(IIPod::DeviceMediaType) { return false; }
bool IPod::isSupportSMS() { return false; }
bool IPod::isSupportConcent() { return true; }
bool IPod::isATHDeivce() { return false; }
// Any type other than DEVICE_TYPE_DISK counts as the iPhone family.
bool IPod::isIPhoneFamily() { return m_deviceType != DEVICE_TYPE_DISK; }
bool IPod::isSupportWiffSyncing() { return false; }
bool IPod::isSupportAirTraffic() { return false; }
bool IPod::isSupportCDB() { return false; }
void IPod::setAssetMetrics(const unsigned char*, int) {}
double IPod::getUsedSize(int) { return 0; }
uint64_t IPod::getSize(const QString&, const QString&, int) { return 0; }
void IPod::parserParams(plist_t, IPod::DeviceSizeInfo&) {}
// The reference is left untouched, so the caller's own initial value is what it reads afterwards.
void IPod::fetchSectionSize(plist_t, const char*, uint64_t&) {}
QList<_ArtworkFormat const*> IPod::getDefaultArtworkFmts(bool) { return {}; }
void IPod::buildFmts(QString const&, QList<_ArtworkFormat const*>&) {}
