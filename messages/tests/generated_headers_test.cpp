// The generated headers compile as C++ and give the numbers and the date
// that the code relies on.
#include <gtest/gtest.h>

#include "q7conv.mh"
#include "q7dio.mh"
#include "q7msg.mh"
#include "q7tr.mh"
#include "q7upm.mh"
#include "zpmsg.mhh"

static_assert(DIO_ERROR == 110 && DIO_INTERNAL == 111 && q7msg_Q7DIO_NNN == 112);
static_assert(TR_E26 == 26 && TR_T_EMPTY == 102 && TR_T_STRUCT == 119 && TR_T_END_G == 124 && TR_T_END_L == 125);
static_assert(TR_T_REF_S == 130 && TR_CK_235 == 235 && q7msg_Q7TR_NNN == 240);
static_assert(UPM_POOL_GUARD == 5 && UPM_NO_MEMORY == 6 && UPM_BAD_CHUNK == 13 && UPM_PRESS_KEY == 19);
static_assert(CONV_TYPE_LETTERS == 0 && CONV_MONTH_1 == 4 && CONV_MONTH_CAP_12 == 27);
static_assert(QMSG_KIND == 9 && QMSG_BUFFER == 18 && q7msg_Q7MSG_NNN == 19);
static_assert(ZPMSG_DATE == 0x44C51D2C);

TEST(GeneratedHeaders, NameTheLibrary) { EXPECT_STREQ(ZPMSG_NAME, "zpmsg"); }
