/* Carried for compatibility; no program uses it. */

DECLARE_OUTPUT(vec4)

void main() {
	outputColor = vec4(1.0);
}
