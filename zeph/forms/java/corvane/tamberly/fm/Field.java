package corvane.tamberly.fm;

/** A field of a form (stand-in). */
public abstract class Field {
  protected final FieldContainer container_d;
  protected final int id_d;

  protected Field(FieldContainer container, int fldId) {
    container_d = container;
    id_d = fldId;
  }
}
