/* Material-system adaptation of vertex stages, inserted into main: the draw
   and the material record it came from go on to the fragment stage, which
   cannot read them itself. */

#if defined(USE_MATERIAL_SYSTEM) && defined(HAVE_ARB_shader_draw_parameters)
	in_drawID = drawID;
	in_baseInstance = baseInstance;
#endif
