// core/light.cpp: lights. A light belongs to one scene, in its off or on list (scene.cpp
// keeps the lists); every change that affects lighting advances that scene's light stamp.
// The stored direction points from the scene toward the light; the setter and getter take
// and give the way the light shines.
#include <algorithm>
#include <cmath>

#include "core/fixed.h"
#include "core/iteration.h"
#include "core/memory.h"
#include "core/scene.h"
#include "kestrine.h"

namespace {

// The truncated 16.16 value of pi/180. For 30 degrees (1966080), the setter's product is 30 x 1143
// = 34290, or about 0.5232 radians. The exact value is 0.5236.
constexpr KsFixed kDegreesToRadians = 1143;       // pi / 180 in 16.16
// The getter multiplies the arc cosine's 16.16 radians by this and shifts right by 16. The 34290
// radians from a 30-degree setting give 1964672, so the angle reads back as about 29.98 degrees,
// not 30.
constexpr int64_t kRadiansToDegrees = 3754936;    // 180 / pi in 16.16
// The getter's fixed answer for any point light. The cone setter refuses point lights, so they
// never get a cosine of their own.
constexpr KsFixed kPointConeAngle = 0xb40000;     // 180.0
// The angle that setTypeVector gives every conical light when it is created.
constexpr KsFixed kDefaultConeAngle = 30 * KS_FIXED_ONE;

// Sets the null-argument code and returns a null of the caller's pointer type, so each accessor
// can refuse in one return statement.
template <class T>
T* refuseNull() {
    KsSetError(KS_E_NULL_ARGUMENT);
    return nullptr;
}

// The same refusal for the wrong light type, returning a null of the caller's type.
template <class T>
T* refuseType() {
    KsSetError(KS_E_BAD_LIGHT_TYPE);
    return nullptr;
}

// A light outside any scene has no stamp to advance. Creation adds the light to the default scene
// before its setters run, so their bumps reach a scene.
void bump(const KsLight* light) {
    if (light->scene != nullptr) KsBumpSceneLightStamp(light->scene);
}

// Negates in unsigned arithmetic, so INT32_MIN wraps to itself instead of overflowing a signed
// int.
KsFixed negate(KsFixed v) { return static_cast<KsFixed>(0u - static_cast<uint32_t>(v)); }

// Accepts every code from KS_DIRECTIONAL_LIGHT through KS_CONICAL_LIGHT, both included.
bool knownType(int32_t type) { return type >= KS_DIRECTIONAL_LIGHT && type <= KS_CONICAL_LIGHT; }

// The type's own vector; false when its setter refused (a zero direction).
bool setTypeVector(KsLight* light, KsFixed x, KsFixed y, KsFixed z) {
    switch (light->type) {
        case KS_DIRECTIONAL_LIGHT:
            // Checked here because KsSetLightDirection reports a zero vector by returning the
            // light, not null, so the null test below would let it through.
            if (x == 0 && y == 0 && z == 0) {
                KsSetError(KS_E_ZERO_VECTOR);
                return false;
            }
            return KsSetLightDirection(light, x, y, z) != nullptr;
        case KS_POINT_LIGHT:
            return KsSetLightPosition(light, x, y, z) != nullptr;
        // For a conical light the arguments are its position. It then shines straight down with
        // the default cone. These setters cannot refuse a non-null conical light, so their results
        // are not tested.
        case KS_CONICAL_LIGHT:
            KsSetLightPosition(light, x, y, z);
            KsSetLightDirection(light, 0, -KS_FIXED_ONE, 0);
            KsSetLightConeAngle(light, kDefaultConeAngle);
            return true;
        default:
            KsSetError(KS_E_BAD_LIGHT_TYPE);
            return false;
    }
}

void release(KsLight* light) {
    // The light is unlinked from its scene, then dropped from every walk under way, and only then
    // freed. No list or snapshot keeps the address once the memory is released.
    KsUnlinkLightFromScene(light);
    ks::forgetItem(light);
    ks::release(light);
}

}  // namespace

// A light whose type or vector is refused is not made: a directional light needs a
// direction, so a zero one fails the creation instead of leaving it undefined.
KsLight* KsCreateLight(int32_t type, KsFixed x, KsFixed y, KsFixed z, KsFixed brightness) {
    auto* light = ks::allocateRecord<KsLight>();
    if (light == nullptr) return nullptr;
    // The light starts off. The final KsSetLightState call relinks it because the state really
    // changes, and it comes only after the vector was accepted.
    light->state = KS_LIGHT_OFF;
    light->type = type;
    if (KsAddLightToScene(KsGetDefaultScene(), light) == nullptr) {
        // The light is not linked yet, so a plain free is enough here. The local release would
        // unlink it first.
        ks::release(light);
        return nullptr;
    }
    // The light is still off, so the clamp here advances no stamp.
    KsSetLightBrightness(light, brightness);
    if (!setTypeVector(light, x, y, z)) {
        release(light);
        return nullptr;
    }
    KsSetLightState(light, KS_LIGHT_ON);
    light->userData = 0;
    return light;
}

// A directional light's copy is made from the way it shines, which is what creation takes.
KsLight* KsDuplicateLight(const KsLight* light) {
    if (light == nullptr) return refuseNull<KsLight>();
    // A type of 0 returns null with no code set. Any other unknown type sets KS_E_BAD_LIGHT_TYPE.
    if (light->type == 0) return nullptr;
    if (!knownType(light->type)) return refuseType<KsLight>();
    KsVector v = light->position;
    if (light->type == KS_DIRECTIONAL_LIGHT) KsGetLightDirection(light, &v);
    KsLight* copy = KsCreateLight(light->type, v.x, v.y, v.z, light->brightness);
    if (copy == nullptr) return nullptr;
    KsSetLightState(copy, light->state);
    copy->userData = light->userData;
    // Creation reset the copy's direction to straight down and its cone to 30 degrees, so the
    // source's cone and direction are copied after it.
    if (light->type == KS_CONICAL_LIGHT) {
        KsSetLightConeAngle(copy, KsGetLightConeAngle(light));
        KsVector shines{0, 0, 0};
        KsGetLightDirection(light, &shines);
        KsSetLightDirection(copy, shines.x, shines.y, shines.z);
    }
    // The copy was made in the default scene. When the source has a scene, the copy is handed to
    // that scene as well.
    if (light->scene != nullptr) KsAddLightToScene(light->scene, copy);
    return copy;
}

int32_t KsDestroyLight(KsLight* light) {
    if (light == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    // Switching off runs KsRelinkLight while the light is still linked, before release unlinks,
    // forgets and frees it.
    KsSetLightState(light, KS_LIGHT_OFF);
    release(light);
    return -1;
}

int32_t KsGetLightType(const KsLight* light) {
    if (light == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return light->type;
}

KsLight* KsSetLightState(KsLight* light, int32_t state) {
    if (light == nullptr) return refuseNull<KsLight>();
    if (state != KS_LIGHT_OFF && state != KS_LIGHT_ON) {
        KsSetError(KS_E_BAD_ON_OFF);
        return nullptr;
    }
    // An unchanged state returns at once, with no relink.
    if (light->state == state) return light;
    light->state = state;
    KsRelinkLight(light);
    return light;
}

int32_t KsGetLightState(const KsLight* light) {
    if (light == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return light->state;
}

KsLight* KsSetLightPosition(KsLight* light, KsFixed x, KsFixed y, KsFixed z) {
    if (light == nullptr) return refuseNull<KsLight>();
    if (light->type == KS_DIRECTIONAL_LIGHT) return refuseType<KsLight>();
    light->position = {x, y, z};
    bump(light);
    return light;
}

KsVector* KsGetLightPosition(const KsLight* light, KsVector* out) {
    if (light == nullptr || out == nullptr) return refuseNull<KsVector>();
    if (light->type == KS_DIRECTIONAL_LIGHT) return refuseType<KsVector>();
    *out = light->position;
    return out;
}

KsLight* KsSetLightDirection(KsLight* light, KsFixed x, KsFixed y, KsFixed z) {
    if (light == nullptr) return refuseNull<KsLight>();
    // A zero vector is refused before the type test, so a point light given zero gets
    // KS_E_ZERO_VECTOR. The call still returns the light.
    if (x == 0 && y == 0 && z == 0) {
        KsSetError(KS_E_ZERO_VECTOR);
        return light;
    }
    if (light->type == KS_POINT_LIGHT) return refuseType<KsLight>();
    // The stored direction is negated and normalized. A light shining along (0, -65536, 0) is
    // stored as (0, 65536, 0).
    const KsVector toward{negate(x), negate(y), negate(z)};
    ks::normalizeVector(&light->direction, &toward);
    bump(light);
    return light;
}

KsVector* KsGetLightDirection(const KsLight* light, KsVector* out) {
    if (light == nullptr || out == nullptr) return refuseNull<KsVector>();
    if (light->type == KS_POINT_LIGHT) return refuseType<KsVector>();
    *out = {negate(light->direction.x), negate(light->direction.y), negate(light->direction.z)};
    return out;
}

// Degrees to radians by a truncating 16.16 multiply (64-bit: a * 1143 passes 32 bits from
// about 28.7 degrees on), then the double-precision cosine.
KsLight* KsSetLightConeAngle(KsLight* light, KsFixed degrees) {
    if (light == nullptr) return refuseNull<KsLight>();
    // A light that is not conical gets null with no code set.
    if (light->type != KS_CONICAL_LIGHT) return nullptr;
    const int64_t radians = (int64_t{degrees} * kDegreesToRadians) >> 16;
    // The cosine is stored in 16.16, truncated toward zero.
    light->coneCosine = static_cast<int32_t>(std::cos(static_cast<double>(radians) / 65536.0) * 65536.0);
    bump(light);
    return light;
}

KsFixed KsGetLightConeAngle(const KsLight* light) {
    if (light == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (light->type == KS_POINT_LIGHT) return kPointConeAngle;
    if (light->type != KS_CONICAL_LIGHT) return 0;
    // The clamp keeps the value inside acos's domain of -1..1.
    const double c = std::clamp(light->coneCosine / 65536.0, -1.0, 1.0);
    const int64_t radians = static_cast<int64_t>(std::acos(c) * 65536.0);
    return static_cast<KsFixed>((radians * kRadiansToDegrees) >> 16);
}

KsLight* KsSetLightBrightness(KsLight* light, KsFixed brightness) {
    if (light == nullptr) return refuseNull<KsLight>();
    // The brightness is clamped to -1.0..1.0 in 16.16, so a negative brightness is kept. Only a
    // light that is on advances its scene's stamp, because an off light does not light the scene.
    light->brightness = std::clamp(brightness, -KS_FIXED_ONE, KS_FIXED_ONE);
    if (light->state == KS_LIGHT_ON) bump(light);
    return light;
}

KsFixed KsGetLightBrightness(const KsLight* light) {
    if (light == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return light->brightness;
}

// A direction that the matrix flattens to nothing keeps its old value.
KsLight* KsTransformLight(KsLight* light, const KsMatrix* m) {
    if (light == nullptr) return refuseNull<KsLight>();
    if (m == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return light;
    }
    if (!knownType(light->type)) return refuseType<KsLight>();
    if (light->type != KS_POINT_LIGHT) {
        KsVector turned = light->direction;
        // The direction goes through KsTransformVector, not KsTransformPoint. A result of zero
        // leaves the stored direction as it was.
        KsTransformVector(&turned, m);
        if (turned.x != 0 || turned.y != 0 || turned.z != 0) ks::normalizeVector(&light->direction, &turned);
    }
    if (light->type != KS_DIRECTIONAL_LIGHT) KsTransformPoint(&light->position, m);
    bump(light);
    return light;
}

KsLight* KsSetLightData(KsLight* light, intptr_t data) {
    if (light == nullptr) return refuseNull<KsLight>();
    light->userData = data;
    return light;
}

intptr_t KsGetLightData(const KsLight* light) {
    if (light == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return light->userData;
}

// Advances the stamp with no change to the light itself.
KsLight* KsBumpLightSceneStamp(KsLight* light) {
    if (light == nullptr) return refuseNull<KsLight>();
    bump(light);
    return light;
}
