package corvane.tamberly.fm;

/** A field object of the forms library (stand-in). */
public class BooleanField extends Field {
  public BooleanField(FieldContainer container, int fldId) {
    super(container, fldId);
  }
}
