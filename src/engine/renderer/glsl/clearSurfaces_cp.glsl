/* Material-system compute pass; the material system fills it in. */

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

void main() {
}
