/* FXAA 3.11, PC quality preset 12 (5 search steps), luma taken from green.
   Finds the local contrast, the edge direction and the two ends of the
   edge span, and moves the lookup across the edge by the distance to the
   nearer end, blended with a sub-pixel term. */

#if __VERSION__ > 120
#define FxaaTexTop(t, p) textureLod(t, p, 0.0)
#define FxaaTexOff(t, p, o, r) textureLod(t, (p) + (o) * (r), 0.0)
#else
#define FxaaTexTop(t, p) texture2D(t, p)
#define FxaaTexOff(t, p, o, r) texture2D(t, (p) + (o) * (r))
#endif

#define FXAA_QUALITY_P0 1.0
#define FXAA_QUALITY_P1 1.5
#define FXAA_QUALITY_P2 2.0
#define FXAA_QUALITY_P3 4.0
#define FXAA_QUALITY_P4 12.0

float FxaaLuma(vec4 rgba) {
	return rgba.y;
}

vec4 FxaaPixelShader(vec2 pos, sampler2D tex, vec2 rcpFrame, float subpixQuality, float edgeThreshold, float edgeThresholdMin) {
	vec2 posM = pos;
	vec4 rgbyM = FxaaTexTop(tex, posM);
	float lumaM = FxaaLuma(rgbyM);
	float lumaS = FxaaLuma(FxaaTexOff(tex, posM, vec2(0.0, 1.0), rcpFrame));
	float lumaE = FxaaLuma(FxaaTexOff(tex, posM, vec2(1.0, 0.0), rcpFrame));
	float lumaN = FxaaLuma(FxaaTexOff(tex, posM, vec2(0.0, -1.0), rcpFrame));
	float lumaW = FxaaLuma(FxaaTexOff(tex, posM, vec2(-1.0, 0.0), rcpFrame));

	float rangeMax = max(max(lumaN, lumaW), max(lumaE, max(lumaS, lumaM)));
	float rangeMin = min(min(lumaN, lumaW), min(lumaE, min(lumaS, lumaM)));
	float range = rangeMax - rangeMin;
	if (range < max(edgeThresholdMin, rangeMax * edgeThreshold)) {
		return rgbyM;
	}

	float lumaNW = FxaaLuma(FxaaTexOff(tex, posM, vec2(-1.0, -1.0), rcpFrame));
	float lumaSE = FxaaLuma(FxaaTexOff(tex, posM, vec2(1.0, 1.0), rcpFrame));
	float lumaNE = FxaaLuma(FxaaTexOff(tex, posM, vec2(1.0, -1.0), rcpFrame));
	float lumaSW = FxaaLuma(FxaaTexOff(tex, posM, vec2(-1.0, 1.0), rcpFrame));

	float lumaNS = lumaN + lumaS;
	float lumaWE = lumaW + lumaE;
	float subpixRcpRange = 1.0 / range;
	float subpixNSWE = lumaNS + lumaWE;
	float edgeHorz1 = -2.0 * lumaM + lumaNS;
	float edgeVert1 = -2.0 * lumaM + lumaWE;
	float lumaNESE = lumaNE + lumaSE;
	float lumaNWNE = lumaNW + lumaNE;
	float edgeHorz2 = -2.0 * lumaE + lumaNESE;
	float edgeVert2 = -2.0 * lumaN + lumaNWNE;
	float lumaNWSW = lumaNW + lumaSW;
	float lumaSWSE = lumaSW + lumaSE;
	float edgeHorz4 = abs(edgeHorz1) * 2.0 + abs(edgeHorz2);
	float edgeVert4 = abs(edgeVert1) * 2.0 + abs(edgeVert2);
	float edgeHorz3 = -2.0 * lumaW + lumaNWSW;
	float edgeVert3 = -2.0 * lumaS + lumaSWSE;
	float edgeHorz = abs(edgeHorz3) + edgeHorz4;
	float edgeVert = abs(edgeVert3) + edgeVert4;
	float subpixNWSWNESE = lumaNWSW + lumaNESE;

	// A horizontal edge is searched along x and crossed along y.
	bool horzSpan = edgeHorz >= edgeVert;
	float lengthSign = horzSpan ? rcpFrame.y : rcpFrame.x;
	float subpixA = subpixNSWE * 2.0 + subpixNWSWNESE;
	if (!horzSpan) {
		lumaN = lumaW;
		lumaS = lumaE;
	}
	float subpixB = subpixA * (1.0 / 12.0) - lumaM;
	float gradientN = lumaN - lumaM;
	float gradientS = lumaS - lumaM;
	float lumaNN = lumaN + lumaM;
	float lumaSS = lumaS + lumaM;
	bool pairN = abs(gradientN) >= abs(gradientS);
	float gradient = max(abs(gradientN), abs(gradientS));
	if (pairN) {
		lengthSign = -lengthSign;
	}
	float subpixC = clamp(abs(subpixB) * subpixRcpRange, 0.0, 1.0);

	vec2 posB = posM;
	vec2 offNP = horzSpan ? vec2(rcpFrame.x, 0.0) : vec2(0.0, rcpFrame.y);
	if (horzSpan) {
		posB.y += lengthSign * 0.5;
	} else {
		posB.x += lengthSign * 0.5;
	}

	vec2 posN = posB - offNP * FXAA_QUALITY_P0;
	vec2 posP = posB + offNP * FXAA_QUALITY_P0;
	float subpixD = -2.0 * subpixC + 3.0;
	float lumaEndN = FxaaLuma(FxaaTexTop(tex, posN));
	float subpixE = subpixC * subpixC;
	float lumaEndP = FxaaLuma(FxaaTexTop(tex, posP));
	if (!pairN) {
		lumaNN = lumaSS;
	}
	float gradientScaled = gradient * 0.25;
	float lumaMM = lumaM - lumaNN * 0.5;
	float subpixF = subpixD * subpixE;
	bool lumaMLTZero = lumaMM < 0.0;
	lumaEndN -= lumaNN * 0.5;
	lumaEndP -= lumaNN * 0.5;
	bool doneN = abs(lumaEndN) >= gradientScaled;
	bool doneP = abs(lumaEndP) >= gradientScaled;
	if (!doneN) posN -= offNP * FXAA_QUALITY_P1;
	if (!doneP) posP += offNP * FXAA_QUALITY_P1;

	float steps[3];
	steps[0] = FXAA_QUALITY_P2;
	steps[1] = FXAA_QUALITY_P3;
	steps[2] = FXAA_QUALITY_P4;
	for (int i = 0; i < 3; ++i) {
		if (doneN && doneP) {
			break;
		}
		if (!doneN) lumaEndN = FxaaLuma(FxaaTexTop(tex, posN)) - lumaNN * 0.5;
		if (!doneP) lumaEndP = FxaaLuma(FxaaTexTop(tex, posP)) - lumaNN * 0.5;
		doneN = abs(lumaEndN) >= gradientScaled;
		doneP = abs(lumaEndP) >= gradientScaled;
		if (!doneN) posN -= offNP * steps[i];
		if (!doneP) posP += offNP * steps[i];
	}

	float dstN = horzSpan ? posM.x - posN.x : posM.y - posN.y;
	float dstP = horzSpan ? posP.x - posM.x : posP.y - posM.y;
	bool goodSpanN = (lumaEndN < 0.0) != lumaMLTZero;
	bool goodSpanP = (lumaEndP < 0.0) != lumaMLTZero;
	float spanLengthRcp = 1.0 / (dstP + dstN);
	bool directionN = dstN < dstP;
	float dst = min(dstN, dstP);
	bool goodSpan = directionN ? goodSpanN : goodSpanP;
	float subpixG = subpixF * subpixF;
	float pixelOffset = dst * -spanLengthRcp + 0.5;
	float subpixH = subpixG * subpixQuality;
	float pixelOffsetGood = goodSpan ? pixelOffset : 0.0;
	float pixelOffsetSubpix = max(pixelOffsetGood, subpixH);
	if (horzSpan) {
		posM.y += pixelOffsetSubpix * lengthSign;
	} else {
		posM.x += pixelOffsetSubpix * lengthSign;
	}
	return vec4(FxaaTexTop(tex, posM).xyz, lumaM);
}
