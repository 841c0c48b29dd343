#version 440

// Physically based fragment stage: SH diffuse irradiance plus a prefiltered
// environment reflection with Schlick Fresnel. Built twice; the readability
// variant (PREVIEW_READABILITY) also writes normal, depth and part number
// for the composite pass.

layout(location = 0) in vec3 vNormal;
layout(location = 1) in vec3 vTangent;
layout(location = 2) in float vTangentSign;
layout(location = 3) in vec2 vUv;
layout(location = 4) in vec3 vWorldPosition;

layout(location = 0) out vec4 fragColor;
#ifdef PREVIEW_READABILITY
layout(location = 1) out vec4 fragAux;
#endif

layout(std140, binding = 0) uniform PreviewUniforms {
    mat4 mvp;
    mat4 model;
    mat4 normalMatrix;
    vec4 diffuseSh[9];
    vec4 baseColorFactor;
    vec4 roughnessMetallicAo;
    vec4 readabilityData;
} ubuf;

layout(binding = 1) uniform sampler2D environmentMap;
layout(binding = 2) uniform sampler2D baseColorMap;
layout(binding = 3) uniform sampler2D normalMap;
layout(binding = 4) uniform sampler2D roughnessMap;
layout(binding = 5) uniform sampler2D metallicMap;
layout(binding = 6) uniform sampler2D ambientOcclusionMap;

const float PI = 3.14159265359;
const vec3 CAMERA_POSITION = vec3(0.0, 0.0, 3.2);

vec3 diffuseIrradiance(vec3 n)
{
    float x = n.x;
    float y = n.y;
    float z = n.z;
    vec3 e = ubuf.diffuseSh[0].rgb * 0.282095
           + ubuf.diffuseSh[1].rgb * (0.488603 * y)
           + ubuf.diffuseSh[2].rgb * (0.488603 * z)
           + ubuf.diffuseSh[3].rgb * (0.488603 * x)
           + ubuf.diffuseSh[4].rgb * (1.092548 * x * y)
           + ubuf.diffuseSh[5].rgb * (1.092548 * y * z)
           + ubuf.diffuseSh[6].rgb * (0.315392 * (3.0 * z * z - 1.0))
           + ubuf.diffuseSh[7].rgb * (1.092548 * x * z)
           + ubuf.diffuseSh[8].rgb * (0.546274 * (x * x - y * y));
    return max(e, vec3(0.0));
}

#ifdef PREVIEW_READABILITY
vec2 octahedralEncode(vec3 n)
{
    vec3 p = n / (abs(n.x) + abs(n.y) + abs(n.z));
    vec2 e = p.xy;
    if (p.z < 0.0)
        e = (vec2(1.0) - abs(p.yx)) * sign(p.xy);
    return e * 0.5 + 0.5;
}
#endif

void main()
{
    vec3 ng = normalize(vNormal);
    vec3 n = ng;
    if (length(vTangent) >= 0.5) {
        vec3 t = normalize(vTangent - ng * dot(ng, vTangent));
        vec3 b = cross(ng, t) * vTangentSign;
        vec3 m = 2.0 * texture(normalMap, vUv).rgb - 1.0;
        n = normalize(t * m.x + b * m.y + ng * m.z);
    }

    float roughness = clamp(ubuf.roughnessMetallicAo.x * texture(roughnessMap, vUv).r, 0.0, 1.0);
    vec3 irradiance = diffuseIrradiance(n);

    vec3 v = normalize(CAMERA_POSITION - vWorldPosition);
    vec3 r = normalize(reflect(-v, n));
    vec2 envUv = vec2(fract(atan(r.z, r.x) / (2.0 * PI) + 0.5),
                      acos(clamp(r.y, -1.0, 1.0)) / PI);
    float lod = roughness * max(ubuf.roughnessMetallicAo.w, 0.0);
    vec3 reflected = textureLod(environmentMap, envUv, lod).rgb;

    vec3 albedo = max(vec3(0.0), ubuf.baseColorFactor.rgb * texture(baseColorMap, vUv).rgb);
    float metallic = clamp(ubuf.roughnessMetallicAo.y * texture(metallicMap, vUv).r, 0.0, 1.0);
    float ao = clamp(ubuf.roughnessMetallicAo.z * texture(ambientOcclusionMap, vUv).r, 0.0, 1.0);

    vec3 f0 = vec3(0.04) * (1.0 - metallic) + albedo * metallic;
    vec3 fresnel = f0 + (vec3(1.0) - f0) * pow(1.0 - max(dot(n, v), 0.0), 5.0);

    vec3 diffuse = albedo * (1.0 - metallic) * irradiance / PI * ao;
    vec3 specular = reflected * fresnel;
    vec3 c = diffuse + specular;
    vec3 mapped = c / (vec3(1.0) + c);
    fragColor = vec4(pow(max(mapped, vec3(0.0)), vec3(1.0 / 2.2)), 1.0);

#ifdef PREVIEW_READABILITY
    float depth = clamp((3.2 - vWorldPosition.z) / (20.0 - 0.1), 0.0, 1.0);
    fragAux = vec4(octahedralEncode(ng), depth, ubuf.readabilityData.x);
#endif
}
